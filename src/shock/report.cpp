/*
 * Turns a finished history and its SRS into numbers, text and a plot; it fits nothing and changes
 * none of its inputs. Deviations are judged in dB on the target's grid and again on a
 * twelfth-octave grid, and the peaks, end state and durations are gathered into a shock_report
 * that print_report later formats. Limits take a separate path: check_limits yields one status per
 * limit given, which feeds both the printed report and the one-line shortfall. The report reads
 * fn.front() and fn[worst_at], so the grid must hold at least one point.
 */
#include "shock/report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "oscillator/oscillator.h"
#include "plot/svg.h"
#include "shock/fit.h"

namespace qv::shock {

namespace {

// 0.0254 m: one inch.
constexpr double inch = 0.0254;

// -1.5/+3 dB and -3/+6 dB: the tolerances of the twelfth-octave maximax check
// of the common shock-test standard (most points within the first, all within
// the second).
constexpr double tight_lo = -1.5, tight_hi = 3, wide_lo = -3, wide_hi = 6;

// Positive where the history exceeds the target: twice the target gives +6.02 dB, 0.841 of it
// gives -1.5 dB. Both values must be above 0 for a finite result.
double db(double srs, double target) { return 20 * std::log10(srs / target); }

// A value in two units, formatted.
std::string pair(double x, const char* unit_x, double y, const char* unit_y)
{
    char text[80];
    std::snprintf(text, sizeof text, "%.4g %s (%.4g %s)", x, unit_x, y, unit_y);
    return text;
}

// The history thinned for a plot: in each of 1000 equal stretches of time,
// its smallest and its largest value (in their order), so that the drawn line
// keeps every peak.
void thin_out(const std::vector<double>& t, const std::vector<double>& x, double scale, std::vector<double>& t_out,
              std::vector<double>& x_out)
{
    // Up to 2000 samples are copied whole, since two points for each of 1000 stretches would save
    // nothing. The values are appended, so x_out must come in empty.
    constexpr std::size_t columns = 1000;
    const std::size_t n = std::min(t.size(), x.size());
    if (n <= 2 * columns) {
        t_out.assign(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t i = 0; i < n; ++i) x_out.push_back(x[i] * scale);
        return;
    }
    for (std::size_t c = 0; c < columns; ++c) {
        // Multiplying before dividing spreads the remainder and leaves no gap between stretches:
        // with n = 2500, stretch 1 covers samples 2 to 4 and stretch 2 starts at 5. As n is above
        // 2000 here, no stretch is empty and x[i0] is valid.
        const std::size_t i0 = c * n / columns, i1 = (c + 1) * n / columns;
        std::size_t lo = i0, hi = i0;
        for (std::size_t i = i0; i < i1; ++i) {
            if (x[i] < x[lo]) lo = i;
            if (x[i] > x[hi]) hi = i;
        }
        // Taking the lower index first keeps time increasing along the line. A flat stretch has lo
        // == hi and gives the same point twice, so the output stays at 2000 points.
        for (std::size_t i : {std::min(lo, hi), std::max(lo, hi)}) {
            t_out.push_back(t[i]);
            x_out.push_back(x[i] * scale);
        }
    }
}

}  // namespace

// The largest magnitude must lie at the smallest or the largest value, so one pass serves both
// results: {-3, 2} gives a peak of 3 and a peak-to-peak of 5. An empty column gives zeros.
extent extent_of(const std::vector<double>& x)
{
    extent e;
    if (x.empty()) return e;
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    e.peak = std::max(std::fabs(*lo), std::fabs(*hi));
    e.peak_to_peak = *hi - *lo;
    return e;
}

// The span runs from the first to the last sample strictly above a third of the peak, whatever
// dips lie between. For {0, 1, 3, -2, 0.5} the threshold is 1, samples 2 and 3 pass, and the
// result is 1/fs. In a column of zeros nothing exceeds 0, so `first` keeps its starting value
// x.size() and the result is 0.
double effective_duration(const std::vector<double>& x, double fs)
{
    const double third = extent_of(x).peak / 3;
    std::size_t first = x.size(), last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > third) {
            first = std::min(first, i);
            last = i;
        }
    }
    return first < x.size() ? static_cast<double>(last - first) / fs : 0;
}

shock_report make_report(const history& h, const std::vector<double>& fn, const std::vector<double>& target,
                         const std::vector<double>& srs, int octave, double zeta, parallel::pool* pool,
                         const std::vector<double>& f_ref, const std::vector<double>& a_ref)
{
    shock_report r;
    r.worst_db = worst_db(srs, target, &r.worst_at);
    std::vector<double> check_target = target, check_srs = srs;
    r.check_fn = fn;
    // The tolerances count twelfth-octave points, so a grid of another density cannot be reused:
    // the target is laid anew from the SRS points and the filter bank runs again over the history.
    // At 12 points an octave, the copies made above already serve.
    if (octave != 12) {
        r.check_fn = shock_grid(f_ref.front(), f_ref.back(), 12, static_cast<std::size_t>(capacity));
        check_target = target_on_grid(r.check_fn, f_ref, a_ref);
        check_srs = history_srs(h.a, h.fs, r.check_fn, zeta, pool);
    }
    r.check_points = r.check_fn.size();
    r.all_within_wide = true;
    for (std::size_t i = 0; i < r.check_fn.size(); ++i) {
        const double e = db(check_srs[i], check_target[i]);
        if (e >= tight_lo && e <= tight_hi) ++r.within_tight;
        // Written as a negated range so that a NaN deviation counts as outside; it also fails the
        // tight test above.
        if (!(e >= wide_lo && e <= wide_hi)) r.all_within_wide = false;
    }
    r.worst_check_db = worst_db(check_srs, check_target, &r.worst_check_at);
    r.a = extent_of(h.a);
    r.v = extent_of(h.v);
    r.d = extent_of(h.d);
    r.v_end = h.v.empty() ? 0 : h.v.back();
    r.d_end = h.d.empty() ? 0 : h.d.back();
    r.duration = h.t.empty() ? 0 : h.t.back() - h.t.front();
    r.te = effective_duration(h.a, h.fs);
    return r;
}

// A limit of 0 means none was given and yields no entry. The order of the calls below matters to
// the caller, which describes the first limit exceeded: displacement before velocity before
// acceleration.
std::vector<limit_status> check_limits(const history& h, double displacement, double velocity, double acceleration)
{
    std::vector<limit_status> out;
    const auto add = [&](const char* name, const char* unit, double limit, const std::vector<double>& x, double to_unit) {
        if (!(limit > 0) || x.empty()) return;
        std::size_t at = 0;
        for (std::size_t i = 1; i < x.size(); ++i) {
            // The strict comparison keeps the earliest of equal peaks, and so the time reported.
            if (std::fabs(x[i]) > std::fabs(x[at])) at = i;
        }
        // Limit and peak are scaled alike, so they compare in the unit shown: a displacement limit
        // of 0.02 m becomes 20 mm.
        out.push_back({name, unit, limit * to_unit, std::fabs(x[at]) * to_unit, h.t[at]});
    };
    add("displacement", "mm", displacement, h.d, 1e3);
    add("velocity", "m/s", velocity, h.v, 1);
    add("acceleration", "G", acceleration, h.a, 1);
    return out;
}

// A ratio of 1.37 reads "by 37 %" and one of exactly 100 still reads "by 9900 %". The last branch
// serves a quotient that overflows to infinity, as 1e250 over 1e-100 does.
std::string excess_text(double peak, double limit)
{
    const double ratio = peak / limit;
    char text[64];
    if (ratio <= 100) {
        std::snprintf(text, sizeof text, "by %.0f %%", 100 * (ratio - 1));
    } else if (std::isfinite(ratio)) {
        std::snprintf(text, sizeof text, "by a factor of %.3g", ratio);
    } else {
        std::snprintf(text, sizeof text, "by a factor beyond 1e308");
    }
    return text;
}

// Takes the first wavelet as the lowest. The 3 for an empty layout is the fewest half-cycles that
// the planning of the layout accepts.
int ws_low(const std::vector<wavelet>& ws) { return ws.empty() ? 3 : ws[0].n_half; }

std::string describe_shortfall(const limit_status& l, double worst_db, double band_db, int n_low, int minimised,
                               double duration)
{
    char longer[64];
    if (duration > 0) {
        std::snprintf(longer, sizeof longer, "a longer duration (--duration above %.4g s)", duration);
    } else {
        // A step of 2 keeps an odd count odd: 3 half-cycles lead to the advice of 5.
        std::snprintf(longer, sizeof longer, "a longer duration (--half-cycles %d or more)", n_low + 2);
    }
    char text[512];
    // The names must match those set in check_limits letter for letter. A match drops the
    // --minimize advice, since that peak is already being minimised.
    const bool kind_minimised = (minimised == 1 && std::strcmp(l.name, "acceleration") == 0) ||
                                (minimised == 2 && std::strcmp(l.name, "velocity") == 0) ||
                                (minimised == 3 && std::strcmp(l.name, "displacement") == 0);
    std::snprintf(text, sizeof text,
                  "the peak %s %.4g %s exceeds the limit %.4g %s %s (at %.4g s), with the SRS within %.2f dB"
                  " of the target (band +-%.2g dB); what would help: %s, a higher lowest frequency%s%s",
                  l.name, l.peak, l.unit, l.limit, l.unit, excess_text(l.peak, l.limit).c_str(), l.at, std::fabs(worst_db),
                  band_db, longer, kind_minimised ? "" : ", --minimize ", kind_minimised ? "" : l.name);
    return text;
}

void print_report(const shock_report& r, const std::string& srs_file, const std::vector<double>& fn, double q,
                  double fs, const std::vector<wavelet>& ws, const std::vector<std::string>& written,
                  const std::vector<limit_status>& limits, double band_db)
{
    int n_lo = ws.empty() ? 0 : ws[0].n_half, n_hi = n_lo;
    for (const wavelet& w : ws) {
        n_lo = std::min(n_lo, w.n_half);
        n_hi = std::max(n_hi, w.n_half);
    }
    std::printf("quorvane-shock: %s, Q = %.4g\n", srs_file.c_str(), q);
    std::printf("Grid: %zu natural frequencies, %.4g Hz to %.4g Hz\n", fn.size(), fn.front(), fn.back());
    // N samples span N - 1 steps, hence the added 1; rounding absorbs the error of the product. A
    // duration of 1 s at 1000 Hz gives 1001 samples.
    std::printf("History: %zu samples at %.6g Hz, %zu wavelets of %d to %d half-cycles\n", ws.empty() ? 0 : static_cast<std::size_t>(std::llround(r.duration * fs)) + 1,
                fs, ws.size(), n_lo, n_hi);
    std::printf("\nSRS of the history against the target (maximax, Q = %.4g, residual %.4g s):\n", q, 1 / fn.front());
    std::printf("  worst deviation %+.2f dB at %.4g Hz\n", r.worst_db, fn[r.worst_at]);
    std::printf("  twelfth-octave points within -1.5/+3 dB: %zu of %zu (%.0f %%)\n", r.within_tight, r.check_points,
                100.0 * static_cast<double>(r.within_tight) / static_cast<double>(r.check_points));
    std::printf("  all within -3/+6 dB: %s\n", r.all_within_wide ? "yes" : "no");
    std::printf("\nPeaks:            peak                       peak-to-peak\n");
    std::printf("  acceleration    %-26s %s\n", pair(r.a.peak, "G", r.a.peak * g_si, "m/s^2").c_str(),
                pair(r.a.peak_to_peak, "G", r.a.peak_to_peak * g_si, "m/s^2").c_str());
    std::printf("  velocity        %-26s %s\n", pair(r.v.peak, "m/s", r.v.peak / inch, "in/s").c_str(),
                pair(r.v.peak_to_peak, "m/s", r.v.peak_to_peak / inch, "in/s").c_str());
    std::printf("  displacement    %-26s %s\n", pair(r.d.peak * 1e3, "mm", r.d.peak / inch, "in").c_str(),
                pair(r.d.peak_to_peak * 1e3, "mm", r.d.peak_to_peak / inch, "in").c_str());
    std::printf("At the end: velocity %.2g m/s, displacement %.2g m\n", r.v_end, r.d_end);
    std::printf("Duration %.4g s; effective duration TE %.4g s (the span of every |a| above peak/3)\n", r.duration, r.te);
    if (!limits.empty()) {
        std::printf("\nLimits (the SRS kept within +-%.2g dB):\n", band_db);
        for (const limit_status& l : limits) {
            if (l.peak <= l.limit) {
                std::printf("  %-13s %.4g %s of %.4g %s: met\n", l.name, l.peak, l.unit, l.limit, l.unit);
            } else {
                std::printf("  %-13s %.4g %s of %.4g %s: exceeded %s at %.4g s\n", l.name, l.peak, l.unit, l.limit,
                            l.unit, excess_text(l.peak, l.limit).c_str(), l.at);
            }
        }
    } else if (band_db > 0) {
        // Reached when a peak was minimised with no limit set; the caller passes a band of 0 when
        // neither applies.
        std::printf("\nMinimised within +-%.2g dB of the target\n", band_db);
    }
    if (!written.empty()) {
        std::printf("\nWritten:");
        for (std::size_t i = 0; i < written.size(); ++i) std::printf("%s %s", i == 0 ? "" : ",", written[i].c_str());
        std::printf("\n");
    }
}

// Draws into a stream that the caller opened and leaves it open; the caller commits it together
// with the other outputs.
void write_plot(std::FILE* file, const history& h, const std::vector<double>& fn, const std::vector<double>& target,
                const std::vector<double>& srs, double q)
{
    char title[96];
    std::snprintf(title, sizeof title, "SRS of the shock, maximax, Q = %.4g", q);
    std::vector<double> lo(target.size()), hi(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        // The dB tolerances become factors on the target, 0.841 and 1.413: a target of 100 G gets
        // a band from 84.1 G to 141.3 G.
        lo[i] = target[i] * std::pow(10.0, tight_lo / 20);
        hi[i] = target[i] * std::pow(10.0, tight_hi / 20);
    }
    plot::plot_panel srs_panel{title, "Natural frequency (Hz)", "Peak acceleration (G)", {}};
    srs_panel.series.push_back({"target", fn, target, "#000000", false, false, 1.8});
    srs_panel.series.push_back({"-1.5/+3 dB", fn, lo, "#888888", true, false, 1.2});
    srs_panel.series.push_back({"", fn, hi, "#888888", true, false, 1.2});
    srs_panel.series.push_back({"history", fn, srs, "#d62728", false, false, 1.8});
    std::vector<plot::plot_panel> panels{srs_panel};
    const struct {
        const char* title;
        const char* label;
        const std::vector<double>* x;
        double scale;
    } motions[] = {{"Acceleration", "Acceleration (G)", &h.a, 1},
                   {"Velocity", "Velocity (m/s)", &h.v, 1},
                   {"Displacement", "Displacement (mm)", &h.d, 1e3}};
    for (const auto& m : motions) {
        plot::plot_panel panel{m.title, "Time (s)", m.label, {}};
        // Motion values take both signs and time starts at 0, neither of which a logarithmic axis
        // can show.
        panel.linear = true;
        std::vector<double> t, y;
        thin_out(h.t, *m.x, m.scale, t, y);
        panel.series.push_back({"", t, y, "#1f77b4", false, false, 1.0});
        panels.push_back(panel);
    }
    plot::write_svg(file, panels);
}

}  // namespace qv::shock
