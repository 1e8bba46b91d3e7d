// Helpers of the report tests: power-law PSDs worked out independently of the
// code under test, the 4-digit rounding of the files, and a small checker of
// XML well-formedness.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qv::test {

// 1.0594630943592953 = 2^(1/12), the nearest double: the step of quorvane's grid.
inline constexpr double twelfth_octave = 1.0594630943592953;

struct profile_point {
    double f;  // Hz
    double p;  // G^2/Hz
};

// Value of the breakpoint profile at f: the power law through the two
// breakpoints around f, the outer segments extended beyond the ends.
inline double profile_level(const std::vector<profile_point>& profile, double f)
{
    std::size_t j = 0;
    while (j + 2 < profile.size() && f > profile[j + 1].f) ++j;
    const double n = std::log(profile[j + 1].p / profile[j].p) / std::log(profile[j + 1].f / profile[j].f);
    return profile[j].p * std::pow(f / profile[j].f, n);
}

// Closed-form area (G^2) of the profile from its first to its last
// breakpoint: per segment p0 f0 ((f1/f0)^(n+1) - 1) / (n+1), and p0 f0 ln(f1/f0)
// at n = -1 (to 1e-9, where the two forms agree to far below any tolerance used).
inline double profile_area(const std::vector<profile_point>& profile)
{
    double area = 0;
    for (std::size_t j = 0; j + 1 < profile.size(); ++j) {
        const double ratio = profile[j + 1].f / profile[j].f;
        const double n = std::log(profile[j + 1].p / profile[j].p) / std::log(ratio);
        area += std::fabs(n + 1) < 1e-9 ? profile[j].p * profile[j].f * std::log(ratio)
                                         : profile[j].p * profile[j].f * (std::pow(ratio, n + 1) - 1) / (n + 1);
    }
    return area;
}

// x as "%12.4g" writes it and strtod reads it back: the values of psd.out.
inline double as_written(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%12.4g", x);
    return std::strtod(text, nullptr);
}

// A quorvane grid of n points from f0, each point the one before times 2^(1/12).
inline std::vector<double> grid_from(double f0, std::size_t n)
{
    std::vector<double> f{f0};
    while (f.size() < n) f.push_back(f.back() * twelfth_octave);
    return f;
}

// Empty when `xml` is well-formed as far as an SVG file needs it: a declaration
// and comments, properly nested elements, attributes name="value" without '<',
// and text without '<' or a bare '&'; else what is wrong and where.
inline std::string xml_fault(const std::string& xml)
{
    std::vector<std::string> open;
    std::size_t i = 0, roots = 0;
    const auto where = [&](const char* what) { return std::string(what) + " at byte " + std::to_string(i); };
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' || c == '.';
    };
    while (i < xml.size()) {
        if (xml[i] == '&') {
            const std::size_t end = xml.find(';', i);
            const std::string ref = end == std::string::npos ? "" : xml.substr(i + 1, end - i - 1);
            if (ref != "amp" && ref != "lt" && ref != "gt" && ref != "quot" && ref != "apos" && ref.rfind('#', 0) != 0) {
                return where("bare '&'");
            }
            i = end + 1;
            continue;
        }
        if (xml[i] != '<') {
            if (open.empty() && std::isspace(static_cast<unsigned char>(xml[i])) == 0) return where("text outside the root");
            ++i;
            continue;
        }
        if (xml.compare(i, 5, "<?xml") == 0) {
            if (i != 0) return where("declaration not at the start");
            const std::size_t end = xml.find("?>", i);
            if (end == std::string::npos) return where("unclosed declaration");
            i = end + 2;
            continue;
        }
        if (xml.compare(i, 4, "<!--") == 0) {
            const std::size_t end = xml.find("-->", i);
            if (end == std::string::npos) return where("unclosed comment");
            i = end + 3;
            continue;
        }
        const bool closing = xml.compare(i, 2, "</") == 0;
        i += closing ? 2 : 1;
        std::size_t start = i;
        while (i < xml.size() && name_char(xml[i])) ++i;
        const std::string name = xml.substr(start, i - start);
        if (name.empty()) return where("tag without a name");
        if (closing) {
            while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i])) != 0) ++i;
            if (i >= xml.size() || xml[i] != '>') return where("malformed end tag");
            if (open.empty() || open.back() != name) return where(("end tag </" + name + "> does not match").c_str());
            open.pop_back();
            ++i;
            continue;
        }
        std::vector<std::string> attributes;
        for (;;) {
            while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i])) != 0) ++i;
            if (i >= xml.size()) return where("unclosed tag");
            if (xml[i] == '>' || xml.compare(i, 2, "/>") == 0) break;
            start = i;
            while (i < xml.size() && name_char(xml[i])) ++i;
            const std::string attribute = xml.substr(start, i - start);
            if (attribute.empty() || i >= xml.size() || xml[i] != '=') return where("malformed attribute");
            for (const auto& seen : attributes) {
                if (seen == attribute) return where("repeated attribute");
            }
            attributes.push_back(attribute);
            ++i;
            if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return where("unquoted attribute value");
            const std::size_t end = xml.find(xml[i], i + 1);
            if (end == std::string::npos) return where("unclosed attribute value");
            if (xml.substr(i + 1, end - i - 1).find('<') != std::string::npos) return where("'<' in an attribute value");
            i = end + 1;
        }
        if (open.empty() && ++roots > 1) return where("second root element");
        if (xml[i] == '>') {
            open.push_back(name);
            ++i;
        } else {
            i += 2;
        }
    }
    if (!open.empty()) return "element <" + open.back() + "> never closed";
    if (roots == 0) return "no root element";
    return "";
}

}  // namespace qv::test
