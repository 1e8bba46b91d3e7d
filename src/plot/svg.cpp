// A log-log panel maps log10 of the data onto its plot box; the axes reach from
// the nearest m 10^e below the positive data to the nearest above, with a
// solid line at every decade and a faint one at 2..9 times each decade.
// A linear panel maps the data itself, on axes from whole steps of 1, 2 or 5
// times a power of ten, with 0 within them.
#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "exact_power.h"

namespace qv::plot {

namespace {

constexpr double width = 760;          // px
constexpr double panel_height = 380;   // px, one panel with its labels
constexpr double left = 80, right = 190, top = 40, bottom = 55;  // margins in px

// 0xEF 0xBF 0xBD: U+FFFD, the replacement character, in UTF-8.
constexpr const char* replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none
// there; `valid` is then the length of the longest prefix of one (at least 1).
// Well-formed as Unicode defines it: no overlong form, no surrogate, nothing
// above U+10FFFF.
std::size_t utf8_length(const std::string& text, std::size_t i, std::size_t& valid)
{
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned lead = byte(i);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong below
        if (lead == 0xED) hi = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong below
        if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF above
    }
    valid = 1;
    if (n == 0) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        valid = k + 1;
    }
    return n;
}

// Text as valid UTF-8 XML character data, whatever bytes it holds: the five
// XML special characters escaped; control characters (C0, DEL and C1, which
// XML forbids or discourages) dropped; each byte sequence that is not UTF-8
// (a Latin-1 "\xB2" for a superscript 2, as older recorders export it), and
// the non-characters U+FFFE and U+FFFF, replaced by U+FFFD.
std::string escaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default:
                    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::size_t valid = 1;
        const std::size_t n = utf8_length(text, i, valid);
        if (n == 0) {
            out += replacement;
            i += valid;
            continue;
        }
        const std::string sequence = text.substr(i, n);
        i += n;
        const unsigned char second = static_cast<unsigned char>(sequence[1]);
        if (c == 0xC2 && second <= 0x9F) continue;  // U+0080 to U+009F: C1 controls
        out += sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF" ? replacement : sequence;
    }
    return out;
}

// The decade e of x, 10^e <= x < 10^(e+1), for a finite x above 0. The
// logarithm rounds: just below a power of ten it can give that power's own
// exponent.
double decade_of(double x)
{
    double e = std::floor(std::log10(x));
    if (power_of_ten(e) > x) e -= 1;
    if (power_of_ten(e + 1) <= x) e += 1;
    return e;
}

// Axis range [lo, hi] in log10 around the positive values of `v`: out to the
// nearest m 10^e (m = 1..9) below the least and above the greatest.
void axis_range(const std::vector<const std::vector<double>*>& v, double& lo, double& hi)
{
    double min = HUGE_VAL, max = 0;
    for (const auto* values : v) {
        for (double d : *values) {
            if (d > 0 && std::isfinite(d)) {
                min = std::min(min, d);
                max = std::max(max, d);
            }
        }
    }
    if (!(max > 0)) min = max = 1;
    // With 10^e at most the value and exact, the quotient is at least 1 and below 10.
    const double p_min = power_of_ten(decade_of(min)), p_max = power_of_ten(decade_of(max));
    lo = std::log10(std::floor(min / p_min) * p_min);
    hi = std::log10(std::ceil(max / p_max) * p_max);
    if (!std::isfinite(hi)) hi = std::log10(max);  // the next m 10^e above the largest double
    if (hi - lo < 0.3) {  // a flat line: half a decade on each side
        lo -= 0.5;
        hi += 0.5;
    }
}

// "10", "0.02", "1e+05": the grid value m 10^e as a tick label.
std::string tick_label(int m, int e)
{
    char text[32];
    if (e >= 0 && e <= 4) {
        std::snprintf(text, sizeof text, "%.0f", m * power_of_ten(e));
    } else if (e < 0 && e >= -3) {
        std::snprintf(text, sizeof text, "%.*f", -e, m * power_of_ten(e));
    } else {
        std::snprintf(text, sizeof text, "%de%+03d", m, e);
    }
    return text;
}

struct axes {
    double x0, y0, w, h;  // plot box in px
    double xlo, xhi, ylo, yhi;  // log10 of the axis ends (the ends themselves on linear axes)
    bool linear = false;
    double px(double x) const { return x0 + w * ((linear ? x : std::log10(x)) - xlo) / (xhi - xlo); }
    double py(double y) const { return y0 + h - h * ((linear ? y : std::log10(y)) - ylo) / (yhi - ylo); }
};

// Linear axis: a step of 1, 2 or 5 times a power of ten giving 4 to 10
// intervals over the finite values of `v`, the ends on whole steps, 0 always
// within.
void linear_range(const std::vector<const std::vector<double>*>& v, double& lo, double& hi, double& step)
{
    double min = 0, max = 0;
    for (const auto* values : v) {
        for (double d : *values) {
            if (std::isfinite(d)) {
                min = std::min(min, d);
                max = std::max(max, d);
            }
        }
    }
    if (!(max > min)) max = min + 1;
    const double raw = (max - min) / 5;
    const double p = power_of_ten(decade_of(raw));
    step = raw <= p ? p : raw <= 2 * p ? 2 * p : raw <= 5 * p ? 5 * p : 10 * p;
    lo = std::floor(min / step) * step;
    hi = std::ceil(max / step) * step;
}

// Grid lines and labels of a linear axis at every step.
void linear_grid(std::FILE* out, const axes& a, bool vertical, double step)
{
    const double lo = vertical ? a.xlo : a.ylo, hi = vertical ? a.xhi : a.yhi;
    const long count = std::lround((hi - lo) / step);
    for (long i = 0; i <= count; ++i) {
        const double v = lo + static_cast<double>(i) * step;
        const double value = std::fabs(v) < step * 1e-9 ? 0 : v;
        const char* colour = value == 0 ? "#aaaaaa" : "#e4e4e4";
        char label[32];
        std::snprintf(label, sizeof label, "%g", value);
        if (vertical) {
            const double x = a.px(value);
            std::fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x, a.y0, x,
                         a.y0 + a.h, colour);
            std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\">%s</text>\n", x,
                         a.y0 + a.h + 16, label);
        } else {
            const double y = a.py(value);
            std::fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", a.x0, y,
                         a.x0 + a.w, y, colour);
            std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"end\">%s</text>\n",
                         a.x0 - 6, y + 4, label);
        }
    }
}

// Grid lines across the plot box at m 10^e, m = 1..9, within the axis: solid
// and labelled at the decades (and at 2 and 5 times them on an axis that
// holds fewer than two decades), faint elsewhere.
void grid_lines(std::FILE* out, const axes& a, bool vertical)
{
    const double lo = vertical ? a.xlo : a.ylo, hi = vertical ? a.xhi : a.yhi;
    const int e_lo = static_cast<int>(std::floor(lo)), e_hi = static_cast<int>(std::floor(hi));
    const bool few = e_hi - static_cast<int>(std::ceil(lo - 1e-9)) < 1;
    for (int e = e_lo; e <= e_hi; ++e) {
        for (int m = 1; m <= 9; ++m) {
            const double v = m * power_of_ten(e), l = std::log10(v);
            if (l < lo - 1e-9 || l > hi + 1e-9) continue;
            const bool labelled = m == 1 || (few && (m == 2 || m == 5));
            const char* colour = m == 1 ? "#aaaaaa" : "#e4e4e4";
            if (vertical) {
                const double x = a.px(v);
                std::fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x, a.y0,
                             x, a.y0 + a.h, colour);
                if (labelled) {
                    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\">%s</text>\n",
                                 x, a.y0 + a.h + 16, tick_label(m, e).c_str());
                }
            } else {
                const double y = a.py(v);
                std::fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", a.x0, y,
                             a.x0 + a.w, y, colour);
                if (labelled) {
                    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"end\">%s</text>\n",
                                 a.x0 - 6, y + 4, tick_label(m, e).c_str());
                }
            }
        }
    }
}

void write_panel(std::FILE* out, const plot_panel& panel, double offset)
{
    std::vector<const std::vector<double>*> xs, ys;
    for (const auto& s : panel.series) {
        xs.push_back(&s.x);
        ys.push_back(&s.y);
    }
    axes a{left, offset + top, width - left - right, panel_height - top - bottom, 0, 0, 0, 0, panel.linear};
    double x_step = 0, y_step = 0;
    if (panel.linear) {
        linear_range(xs, a.xlo, a.xhi, x_step);
        linear_range(ys, a.ylo, a.yhi, y_step);
    } else {
        axis_range(xs, a.xlo, a.xhi);
        axis_range(ys, a.ylo, a.yhi);
    }

    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"15\" text-anchor=\"middle\">%s</text>\n",
                 a.x0 + a.w / 2, offset + 24, escaped(panel.title).c_str());
    if (panel.linear) {
        linear_grid(out, a, true, x_step);
        linear_grid(out, a, false, y_step);
    } else {
        grid_lines(out, a, true);
        grid_lines(out, a, false);
    }
    std::fprintf(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n",
                 a.x0, a.y0, a.w, a.h);
    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" text-anchor=\"middle\">%s</text>\n",
                 a.x0 + a.w / 2, a.y0 + a.h + 38, escaped(panel.x_label).c_str());
    std::fprintf(out,
                 "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" text-anchor=\"middle\" "
                 "transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
                 a.x0 - 58, a.y0 + a.h / 2, a.x0 - 58, a.y0 + a.h / 2, escaped(panel.y_label).c_str());

    std::size_t legend_rows = 0;
    for (std::size_t k = 0; k < panel.series.size(); ++k) {
        const plot_series& s = panel.series[k];
        const char* dash = s.dashed ? " stroke-dasharray=\"7 4\"" : "";
        // One polyline per run of points above 0.
        bool open = false;
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            const bool ok = (panel.linear || (s.x[i] > 0 && s.y[i] > 0)) && std::isfinite(s.x[i]) && std::isfinite(s.y[i]);
            if (ok && !open) {
                std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\"%s points=\"",
                             escaped(s.colour).c_str(), s.width, dash);
                open = true;
            }
            if (ok) std::fprintf(out, "%.1f,%.1f ", a.px(s.x[i]), a.py(s.y[i]));
            if (!ok && open) {
                std::fputs("\"/>\n", out);
                open = false;
            }
        }
        if (open) std::fputs("\"/>\n", out);
        if (s.markers) {
            for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
                if (!((panel.linear || (s.x[i] > 0 && s.y[i] > 0)) && std::isfinite(s.x[i]) && std::isfinite(s.y[i]))) continue;
                std::fprintf(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\"/>\n", a.px(s.x[i]),
                             a.py(s.y[i]), escaped(s.colour).c_str());
            }
        }
        if (s.label.empty()) continue;  // drawn in the style of a series listed before it
        const double ly = a.y0 + 14 + 22.0 * static_cast<double>(legend_rows++);
        const double lx = a.x0 + a.w + 12;
        std::fprintf(out,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"%.1f\"%s/>\n",
                     lx, ly, lx + 26, ly, escaped(s.colour).c_str(), s.width, dash);
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">%s</text>\n", lx + 32, ly + 4,
                     escaped(s.label).c_str());
    }
}

}  // namespace

void write_svg(std::FILE* out, const std::vector<plot_panel>& panels)
{
    const double height = panel_height * static_cast<double>(panels.size());
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                 "font-family=\"sans-serif\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 width, height, width, height);
    for (std::size_t k = 0; k < panels.size(); ++k) write_panel(out, panels[k], panel_height * static_cast<double>(k));
    std::fputs("</svg>\n", out);
}

}  // namespace qv::plot
