// Fuzz target over the strict SRS file of quorvane-profile and quorvane-shock.
// The input is the file's text. The reading must end in one of its two ways:
//
//   taken:   as many frequencies, accelerations and lines; every value finite
//            and 0 or more; the lines ascending, each a line the text has;
//            at most srs_max_points points;
//   refused: one line of message, printable, that begins with the file's name
//            and, where it gives a line number, names a line of the text.
//
// A broken property aborts, which the fuzzer reports like a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "spectrum/srs_table.h"

namespace {

void require(bool holds, const char* property, const std::string& detail = "")
{
    if (holds) return;
    std::fprintf(stderr, "\nfuzz target: %s\n%s\n", property, detail.c_str());
    std::abort();
}

// The lines of `text`: a line feed, a lone carriage return or a CR LF ends
// one; text after the last end is one more.
long lines_of(std::string_view text)
{
    long lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
    }
    return lines + (!text.empty() && text.back() != '\n' && text.back() != '\r' ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string name = "srs.txt";
    qv::spectrum::srs_table t;
    std::string error;
    if (qv::spectrum::parse_srs_table(name, text, t, error)) {
        require(t.freq.size() == t.accel.size() && t.freq.size() == t.line.size(), "the columns differ in length");
        require(t.freq.size() <= qv::spectrum::srs_max_points, "more points than an SRS file holds");
        const long lines = lines_of(text);
        for (std::size_t k = 0; k < t.freq.size(); ++k) {
            require(std::isfinite(t.freq[k]) && std::isfinite(t.accel[k]), "a value is not finite");
            require(t.freq[k] >= 0 && t.accel[k] >= 0, "a value is negative");
            require(t.line[k] >= 1 && t.line[k] <= lines, "a point's line is not a line of the text",
                    std::to_string(t.line[k]));
            require(k == 0 || t.line[k] >= t.line[k - 1], "the lines do not ascend");
        }
        return 0;
    }
    require(error.rfind(name + ":", 0) == 0, "a message does not begin with the file's name", error);
    for (char c : error) {
        const unsigned char u = static_cast<unsigned char>(c);
        require(u >= 0x20 && u < 0x7f, "a message holds a byte that does not print", error);
    }
    if (error.size() > name.size() + 1 && error[name.size() + 1] != ' ') {
        const long line = std::strtol(error.c_str() + name.size() + 1, nullptr, 10);
        require(line >= 1 && line <= lines_of(text), "a message names a line the text does not have", error);
    }
    return 0;
}
