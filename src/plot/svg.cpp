// A log-log panel maps log10 of the data onto its plot box; the axes reach from
// the nearest m 10^e below the positive data to the nearest above, with a
// solid line at every decade and a faint one at 2..9 times each decade.
// A linear panel maps the data itself, on axes from whole steps of 1, 2 or 5
// times a power of ten, with 0 within them.
#include "plot/svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "exact_power.h"

namespace qv::plot {

namespace {

constexpr double width = 760;          // px
constexpr double panel_height = 380;   // px, one panel with its labels
constexpr double left = 80, right = 190, top = 40, bottom = 55;  // margins in px

// Text with the five XML special characters escaped.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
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

bool write_svg(const char* path, const std::vector<plot_panel>& panels)
{
    // A folder of that name: Windows' fopen would say "Permission denied".
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        errno = EISDIR;
        return false;
    }
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    const double height = panel_height * static_cast<double>(panels.size());
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                 "font-family=\"sans-serif\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 width, height, width, height);
    for (std::size_t k = 0; k < panels.size(); ++k) write_panel(out, panels[k], panel_height * static_cast<double>(k));
    std::fputs("</svg>\n", out);
    errno = 0;
    const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    const int err = errno;
    const bool closed = std::fclose(out) == 0;
    if (err != 0) errno = err;
    return flushed && closed;
}

}  // namespace qv::plot
