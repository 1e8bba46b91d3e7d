// Each panel maps log10 of the data onto its plot box; the axes span whole
// decades around the positive data, with a solid line at every decade and a
// faint one at 2..9 times each decade.
#include "report/svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace qv::report {

namespace {

// With the margins below, the plot box is 760 - 80 - 190 = 490 px wide and 380 - 40 - 55 = 285 px
// high. The wide right margin holds the legend.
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

// Whole decades [lo, hi] (exponents of 10) around the positive values of `v`.
void decades(const std::vector<const std::vector<double>*>& v, int& lo, int& hi)
{
    double min = HUGE_VAL, max = 0;
    for (const auto* values : v) {
        for (double d : *values) {
            // Zero, negative and non-finite values have no place on a log axis; write_panel leaves
            // them out by the same test.
            if (d > 0 && std::isfinite(d)) {
                min = std::min(min, d);
                max = std::max(max, d);
            }
        }
    }
    // Without a positive value both ends become 1, which gives the axis from 1 to 10.
    if (!(max > 0)) min = max = 1;
    // Values from 0.03 to 250 have logarithms of about -1.5 and 2.4, so the axis runs from
    // exponent -2 to 3, that is 0.01 to 1000.
    lo = static_cast<int>(std::floor(std::log10(min)));
    hi = static_cast<int>(std::ceil(std::log10(max)));
    // When all values equal one power of ten, both exponents agree; the extra decade keeps px and
    // py from dividing by zero.
    if (hi <= lo) hi = lo + 1;
}

// "10", "0.01", "1e+05": the decade 10^e as a tick label.
std::string decade_label(int e)
{
    char text[32];
    if (e >= 0 && e <= 4) {
        std::snprintf(text, sizeof text, "%.0f", std::pow(10.0, e));
    } else if (e < 0 && e >= -3) {
        // The exponent gives the number of decimals: e = -2 prints "0.01".
        std::snprintf(text, sizeof text, "%.*f", -e, std::pow(10.0, e));
    } else {
        std::snprintf(text, sizeof text, "1e%+03d", e);
    }
    return text;
}

// The log scales of one panel. px and py need arguments above 0 and exponents with hi > lo, as
// decades leaves them. SVG's y grows downwards, so py subtracts from the bottom edge. With x0 =
// 80, w = 490 and exponents 1 to 3, x = 100 lands at 80 + 490 / 2 = 325 px.
struct axes {
    double x0, y0, w, h;  // plot box in px
    int xlo, xhi, ylo, yhi;
    double px(double x) const { return x0 + w * (std::log10(x) - xlo) / (xhi - xlo); }
    double py(double y) const { return y0 + h - h * (std::log10(y) - ylo) / (yhi - ylo); }
};

// Draws one panel whose top edge is `offset` px down the page. Later SVG elements cover earlier
// ones, so the grid comes first, then the frame and labels, and the curves last.
void write_panel(std::FILE* out, const plot_panel& panel, double offset)
{
    // Pointers into the panel's own vectors: decades needs all series of the panel together, so
    // that they share one pair of axes.
    std::vector<const std::vector<double>*> xs, ys;
    for (const auto& s : panel.series) {
        xs.push_back(&s.x);
        ys.push_back(&s.y);
    }
    axes a{left, offset + top, width - left - right, panel_height - top - bottom, 0, 0, 0, 0};
    decades(xs, a.xlo, a.xhi);
    decades(ys, a.ylo, a.yhi);

    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"15\" text-anchor=\"middle\">%s</text>\n",
                 a.x0 + a.w / 2, offset + 24, escaped(panel.title).c_str());
    // Grid lines: a faint one at 2..9 times a decade, a solid one at each decade.
    for (int e = a.xlo; e <= a.xhi; ++e) {
        // The last exponent is the edge of the box and gets its own line only; its multiples 2 to
        // 9 would fall outside.
        for (int m = 1; m <= (e < a.xhi ? 9 : 1); ++m) {
            const double x = a.px(m * std::pow(10.0, e));
            std::fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x, a.y0, x,
                         a.y0 + a.h, m == 1 ? "#aaaaaa" : "#e4e4e4");
        }
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\">%s</text>\n",
                     a.px(std::pow(10.0, e)), a.y0 + a.h + 16, decade_label(e).c_str());
    }
    for (int e = a.ylo; e <= a.yhi; ++e) {
        for (int m = 1; m <= (e < a.yhi ? 9 : 1); ++m) {
            const double y = a.py(m * std::pow(10.0, e));
            std::fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", a.x0, y,
                         a.x0 + a.w, y, m == 1 ? "#aaaaaa" : "#e4e4e4");
        }
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"end\">%s</text>\n", a.x0 - 6,
                     a.py(std::pow(10.0, e)) + 4, decade_label(e).c_str());
    }
    std::fprintf(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n",
                 a.x0, a.y0, a.w, a.h);
    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" text-anchor=\"middle\">%s</text>\n",
                 a.x0 + a.w / 2, a.y0 + a.h + 38, escaped(panel.x_label).c_str());
    // The label turns about its own anchor point, so it stays centred on the box's height while
    // reading upwards.
    std::fprintf(out,
                 "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" text-anchor=\"middle\" "
                 "transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
                 a.x0 - 58, a.y0 + a.h / 2, a.x0 - 58, a.y0 + a.h / 2, escaped(panel.y_label).c_str());

    for (std::size_t k = 0; k < panel.series.size(); ++k) {
        const plot_series& s = panel.series[k];
        const char* dash = s.dashed ? " stroke-dasharray=\"7 4\"" : "";
        // One polyline per run of points above 0.
        bool open = false;
        // If x and y differ in length, the surplus of the longer one is ignored.
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            // A point that cannot be drawn ends the current polyline and the next good one starts
            // another, so the curve shows a gap instead of a line across it. A good point alone
            // between two gaps gives a polyline of one point, which only a marker makes visible.
            const bool ok = s.x[i] > 0 && s.y[i] > 0 && std::isfinite(s.x[i]) && std::isfinite(s.y[i]);
            if (ok && !open) {
                std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.8\"%s points=\"",
                             escaped(s.colour).c_str(), dash);
                open = true;
            }
            if (ok) std::fprintf(out, "%.1f,%.1f ", a.px(s.x[i]), a.py(s.y[i]));
            if (!ok && open) {
                std::fputs("\"/>\n", out);
                open = false;
            }
        }
        // Closes the run that reaches the last point, which no bad point has ended.
        if (open) std::fputs("\"/>\n", out);
        if (s.markers) {
            for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
                if (!(s.x[i] > 0 && s.y[i] > 0 && std::isfinite(s.x[i]) && std::isfinite(s.y[i]))) continue;
                std::fprintf(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\"/>\n", a.px(s.x[i]),
                             a.py(s.y[i]), escaped(s.colour).c_str());
            }
        }
        // Legend entries are 22 px apart from 14 px below the box's top, in the order of the
        // series. A series without drawable points still gets its entry.
        const double ly = a.y0 + 14 + 22.0 * static_cast<double>(k);
        const double lx = a.x0 + a.w + 12;
        std::fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.8\"%s/>\n",
                     lx, ly, lx + 26, ly, escaped(s.colour).c_str(), dash);
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">%s</text>\n", lx + 32, ly + 4,
                     escaped(s.label).c_str());
    }
}

}  // namespace

// Writes all panels one below the other into one SVG file. Returns false when the file cannot be
// opened or when writing, flushing or closing it fails; a file already at `path` is overwritten.
bool write_svg(const char* path, const std::vector<plot_panel>& panels)
{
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
    // Cleared so that a nonzero errno after the flush comes from the flush and not from an earlier
    // call.
    errno = 0;
    // The fprintf calls above are not checked one by one; the stream's error flag remembers a
    // failure in any of them.
    const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    const int err = errno;
    // The stream is closed even after a failed flush, to release it. fclose may change errno, so
    // the flush's error is put back afterwards.
    const bool closed = std::fclose(out) == 0;
    if (err != 0) errno = err;
    return flushed && closed;
}

}  // namespace qv::report
