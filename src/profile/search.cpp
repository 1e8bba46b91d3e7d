// The search for the best breakpoint profile.
//
// Profile. The levels and inner frequencies, as logarithms, are the variables
// of a small nonlinear programme (optimise/nlp.h): least ln(area) subject to
// ln m0_i - ln m0_min_i >= 0 and the slope limit |ln(P1/P0)| <= s ln(f1/f0),
// which is linear in those variables. m0 and its derivatives come from the
// exact segment integrals (synthesis/moments.h). Scaling every level by one
// factor scales every m0 and the area alike, so any point is made feasible
// by one shift of the ln levels: the search's restoration. It starts from
// several fits of two reference PSDs (the level that meets each natural
// frequency alone if flat, and the lower bound's PSD smoothed over a sixth
// of an octave; breakpoints placed by least squares on log-log axes or
// evenly spaced), and from the best profile of one breakpoint fewer with a
// breakpoint added inside one of its segments, level by level from 2.

#include "profile/problem.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "optimise/nlp.h"
#include "synthesis/moments.h"
#include "synthesis/vrs.h"

namespace qv::profile {

namespace {

// 3.0102999566398120 = 10 log10(2): dB per octave of a power-law exponent of 1.
constexpr double db_per_octave = 3.0102999566398120;

// The search's last level: every start takes first_steps steps, then the
// `finishers` of least GRMS go on until they converge.
constexpr int first_steps = 15;
constexpr std::size_t finishers = 2;

}  // namespace

namespace {

// The profile in logarithms: z = (ln level 0 .. K-1, ln freq 1 .. K-2), the
// end frequencies fixed.
struct layout {
    std::size_t k;
    double x_first, x_last;
    double f_first, f_last;
    std::size_t n() const { return 2 * k - 2; }
    double x(const std::vector<double>& z, std::size_t j) const
    {
        return j == 0 ? x_first : j + 1 == k ? x_last : z[k + j - 1];
    }
    // Index in z of ln freq j, or none for the ends.
    std::size_t xi(std::size_t j) const { return j == 0 || j + 1 == k ? std::size_t(-1) : k + j - 1; }
};

breakpoint_psd to_profile(const layout& l, const std::vector<double>& z)
{
    breakpoint_psd p;
    for (std::size_t j = 0; j < l.k; ++j) {
        // The ends exactly at the band's, not at exp(ln f).
        p.freq.push_back(j == 0 ? l.f_first : j + 1 == l.k ? l.f_last : std::exp(l.x(z, j)));
        p.level.push_back(std::exp(z[j]));
    }
    return p;
}

// Raises every level by the one factor that makes the profile meet the requirement.
void scale_to_meet(const requirement& req, breakpoint_psd& p)
{
    const std::vector<double> m0 = profile_m0(req, p);
    double need = 0;
    for (std::size_t i = 0; i < m0.size(); ++i) need = std::max(need, req.m0_min[i] / m0[i]);
    for (double& v : p.level) v *= need;
}

// Least-squares positions: K - 1 chords of the reference ln PSD ref (at the
// ln frequencies x, band ends first and last) with least summed squared
// deviation, by dynamic programming; the indices of the breakpoints.
std::vector<std::size_t> fit_positions(const std::vector<double>& x, const std::vector<double>& ref, std::size_t k)
{
    const std::size_t c = x.size();
    std::vector<double> cost(c * c, 0.0);
    for (std::size_t a = 0; a < c; ++a) {
        for (std::size_t b = a + 1; b < c; ++b) {
            double e = 0;
            for (std::size_t i = a + 1; i < b; ++i) {
                const double t = (x[i] - x[a]) / (x[b] - x[a]);
                const double d = ref[i] - ((1 - t) * ref[a] + t * ref[b]);
                e += d * d;
            }
            cost[a * c + b] = e;
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> best(k, std::vector<double>(c, inf));
    std::vector<std::vector<std::size_t>> from(k, std::vector<std::size_t>(c, 0));
    best[0][0] = 0;
    for (std::size_t s = 1; s < k; ++s) {
        for (std::size_t b = 1; b < c; ++b) {
            for (std::size_t a = 0; a < b; ++a) {
                const double v = best[s - 1][a] + cost[a * c + b];
                if (v < best[s][b]) {
                    best[s][b] = v;
                    from[s][b] = a;
                }
            }
        }
    }
    std::vector<std::size_t> at(k);
    at[k - 1] = c - 1;
    for (std::size_t s = k - 1; s > 0; --s) at[s - 1] = from[s][at[s]];
    return at;
}

// Lowers the steeper side nowhere: raises the lower end of every segment
// steeper than the limit until it is not (raising a level only adds response).
void limit_slopes(std::vector<double>& y, const std::vector<double>& x, double s)
{
    for (int pass = 0; pass < 100; ++pass) {
        bool moved = false;
        for (std::size_t j = 0; j + 1 < y.size(); ++j) {
            const double most = s * (x[j + 1] - x[j]);
            if (y[j + 1] - y[j] > most) {
                y[j] = y[j + 1] - most;
                moved = true;
            } else if (y[j] - y[j + 1] > most) {
                y[j + 1] = y[j] - most;
                moved = true;
            }
        }
        if (!moved) break;
    }
}

// The programme of k breakpoints: least ln(area) subject to ln m0_i - ln
// m0_min_i >= 0, the slope limit s_max (ln P per ln f) and breakpoints at
// least `gap` apart in ln f.
optimise::nlp_problem level_problem(const requirement& req, const layout& l, double s_max, double gap,
                                    const std::vector<double>& ln_min)
{
    const std::size_t k = l.k, nf = req.fn.size();
    optimise::nlp_problem nlp;
    nlp.variables = l.n();
    nlp.constraints = nf;
    const auto linear = [&](std::size_t lo_j, std::size_t hi_j, double cx, double cy, double b) {
        // cx (x_hi - x_lo) + cy (y_hi - y_lo) >= b, the fixed ends moved to b.
        std::vector<double> a(l.n(), 0.0);
        double rhs = b;
        if (l.xi(hi_j) != std::size_t(-1)) a[l.xi(hi_j)] += cx; else rhs -= cx * (hi_j == 0 ? l.x_first : l.x_last);
        if (l.xi(lo_j) != std::size_t(-1)) a[l.xi(lo_j)] -= cx; else rhs += cx * (lo_j == 0 ? l.x_first : l.x_last);
        a[hi_j] += cy;
        a[lo_j] -= cy;
        nlp.linear_a.push_back(a);
        nlp.linear_b.push_back(rhs);
    };
    for (std::size_t j = 0; j + 1 < k; ++j) {
        if (k > 2) linear(j, j + 1, 1, 0, gap);
        linear(j, j + 1, s_max, -1, 0);
        linear(j, j + 1, s_max, 1, 0);
    }
    // Restoration: every level raised by the one factor that meets the
    // requirement; ln area and every ln m0 rise by its logarithm, and no
    // derivative changes.
    nlp.restore = [k](std::vector<double>& z, double& f, std::vector<double>& g) {
        double shift = -std::numeric_limits<double>::infinity();
        for (double gi : g) shift = std::max(shift, -gi);
        for (std::size_t j = 0; j < k; ++j) z[j] += shift;
        f += shift;
        for (double& gi : g) gi += shift;
    };
    nlp.evaluate = [&req, l, ln_min](const std::vector<double>& z, double& f, std::vector<double>& grad,
                                     std::vector<double>& g, std::vector<double>& jac) {
        const std::size_t n = l.n(), kk = l.k, nfn = req.fn.size();
        double area = 0;
        std::vector<double> m0(nfn, 0.0);
        for (std::size_t j = 0; j + 1 < kk; ++j) {
            const double a = l.x(z, j), b = l.x(z, j + 1), ya = z[j], yb = z[j + 1];
            const double ds = (yb - ya) / (b - a);
            // d/dy and d/dx of a segment's integral from i0 and it (moments.h):
            // the ends' moves enter through t = (u - a) / (b - a) alone, the
            // integrand being continuous at every breakpoint.
            const auto add = [&](const segment_parts& p, double* row) {
                row[j] += p.i0 - p.it;
                row[j + 1] += p.it;
                if (l.xi(j) != std::size_t(-1)) row[l.xi(j)] -= ds * (p.i0 - p.it);
                if (l.xi(j + 1) != std::size_t(-1)) row[l.xi(j + 1)] -= ds * p.it;
            };
            const segment_parts pa = segment_m0_parts(a, b, ya, yb, 0, req.dam);
            area += pa.i0;
            add(pa, grad.data());
            for (std::size_t i = 0; i < nfn; ++i) {
                const segment_parts pi = segment_m0_parts(a, b, ya, yb, req.fn[i], req.dam);
                m0[i] += pi.i0;
                add(pi, jac.data() + i * n);
            }
        }
        f = std::log(area);
        for (double& v : grad) v /= area;
        for (std::size_t i = 0; i < nfn; ++i) {
            g[i] = std::log(m0[i]) - ln_min[i];
            for (std::size_t q = 0; q < n; ++q) jac[i * n + q] /= m0[i];
        }
    };
    return nlp;
}

// y at x by linear interpolation in the ascending xs, held beyond its ends.
double interpolate(const std::vector<double>& xs, const std::vector<double>& ys, double x)
{
    if (x <= xs.front()) return ys.front();
    if (x >= xs.back()) return ys.back();
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
    const double t = (x - xs[j]) / (xs[j + 1] - xs[j]);
    return (1 - t) * ys[j] + t * ys[j + 1];
}

// Reference ln PSDs at the candidate positions cx (ln f): the band ends and
// the natural frequencies inside the band.
struct references {
    std::vector<double> cx;
    std::vector<double> flat;    // the flat level that meets each natural frequency alone, interpolated
    std::vector<double> smooth;  // the lower bound's PSD over a sixth of an octave
};

// The candidate positions: the band ends and the natural frequencies inside it.
std::vector<double> candidate_positions(const requirement& req)
{
    std::vector<double> cx{std::log(req.fmin)};
    for (double f : req.fn) {
        if (f > req.fmin * (1 + 1e-9) && f < req.fmax * (1 - 1e-9)) cx.push_back(std::log(f));
    }
    cx.push_back(std::log(req.fmax));
    return cx;
}

// ln of the lower bound's PSD, its mass summed over a sixth of an octave
// about each candidate, at least 1e-6 of the largest.
std::vector<double> smoothed_bound(const requirement& req, const lower_bound& bound, const std::vector<double>& cx)
{
    const double x_first = std::log(req.fmin), x_last = std::log(req.fmax);
    std::vector<double> smooth(cx.size());
    const std::size_t cells = bound.psd.size();
    for (std::size_t c = 0; c < cx.size(); ++c) {
        const double lo = std::max(x_first, cx[c] - ln2 / 12), hi = std::min(x_last, cx[c] + ln2 / 12);
        double mass = 0;
        for (std::size_t j = 0; j < cells; ++j) {
            const double a = std::log(bound.freq[j]), b = std::log(bound.freq[j + 1]);
            const double overlap = std::min(b, hi) - std::max(a, lo);
            if (overlap > 0) mass += bound.psd[j] * (bound.freq[j + 1] - bound.freq[j]) * overlap / (b - a);
        }
        smooth[c] = mass / (std::exp(hi) - std::exp(lo));
    }
    double top = 0;
    for (double v : smooth) top = std::max(top, v);
    for (double& v : smooth) v = std::log(std::max(v, top * 1e-6));
    return smooth;
}

references reference_psds(const requirement& req, const lower_bound& bound)
{
    references r;
    r.cx = candidate_positions(req);
    const std::size_t nf = req.fn.size();
    std::vector<double> fn_x(nf), flat(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        // The flat level that meets natural frequency i alone: m0 of a flat unit PSD over the band.
        fn_x[i] = std::log(req.fn[i]);
        flat[i] = std::log(flat_level(req, i));
    }
    r.smooth = smoothed_bound(req, bound, r.cx);
    r.flat.resize(r.cx.size());
    for (std::size_t c = 0; c < r.cx.size(); ++c) r.flat[c] = interpolate(fn_x, flat, r.cx[c]);
    return r;
}

// A start of layout l from breakpoints x and ln levels y: spaced at least
// `spacing` apart, the slopes within 0.95 s_max, as z.
std::vector<double> spaced_start(const layout& l, std::vector<double> x, std::vector<double> y, double spacing,
                                 double s_max)
{
    const std::size_t k = l.k;
    for (std::size_t j = 1; j + 1 < k; ++j) x[j] = std::max(x[j], x[j - 1] + spacing);
    for (std::size_t j = k - 1; j-- > 1;) x[j] = std::min(x[j], x[j + 1] - spacing);
    limit_slopes(y, x, 0.95 * s_max);
    std::vector<double> z(l.n());
    for (std::size_t j = 0; j < k; ++j) z[j] = y[j];
    for (std::size_t j = 1; j + 1 < k; ++j) z[l.xi(j)] = x[j];
    return z;
}

// Fits of k breakpoints: least-squares positions or even spacing, on either
// reference; at the first level and the last (the others start from the
// level below).
void fitted_starts(const references& refs, const layout& l, std::size_t k_max, double spacing, double s_max,
                   std::vector<std::vector<double>>& starts)
{
    const std::size_t k = l.k;
    const std::vector<double>& cx = refs.cx;
    for (const std::vector<double>* ref : {&refs.flat, &refs.smooth}) {
        if (k != 2 && k != k_max) break;
        for (bool even : {false, true}) {
            if (!even && k == 2) continue;
            std::vector<double> x(k), y(k);
            if (even || cx.size() < k) {
                for (std::size_t j = 0; j < k; ++j) {
                    x[j] = l.x_first + (l.x_last - l.x_first) * static_cast<double>(j) / static_cast<double>(k - 1);
                }
            } else {
                const std::vector<std::size_t> at = fit_positions(cx, *ref, k);
                for (std::size_t j = 0; j < k; ++j) x[j] = cx[at[j]];
            }
            for (std::size_t j = 0; j < k; ++j) y[j] = interpolate(cx, *ref, x[j]);
            starts.push_back(spaced_start(l, x, y, spacing, s_max));
        }
    }
}

// Continuation: the best profile `previous` of k - 1 breakpoints (layout
// previous_l) with one more in the middle (ln f) of a segment: of the 6 of
// largest area at the last level, of the 3 of largest area at the levels
// between, which only seed the next (so that 20 breakpoints cost seconds,
// not minutes).
void continuation_starts(const std::vector<double>& previous, const layout& previous_l, const layout& l,
                         std::size_t k_max, double spacing, double s_max, std::vector<std::vector<double>>& starts)
{
    const std::size_t k = l.k;
    const breakpoint_psd pp = to_profile(previous_l, previous);
    std::vector<std::pair<double, std::size_t>> by_area;
    for (std::size_t j = 0; j + 1 < k - 1; ++j) {
        by_area.push_back({-segment_integral(pp.level[j], pp.level[j + 1], pp.freq[j], pp.freq[j + 1]), j});
    }
    std::sort(by_area.begin(), by_area.end());
    by_area.resize(std::min(by_area.size(), std::size_t{k < k_max ? 3u : 6u}));
    for (const auto& [area_j, split] : by_area) {
        std::vector<double> x, y;
        for (std::size_t j = 0; j < k - 1; ++j) {
            x.push_back(previous_l.x(previous, j));
            y.push_back(previous[j]);
            if (j == split) {
                x.push_back((previous_l.x(previous, j) + previous_l.x(previous, j + 1)) / 2);
                y.push_back((previous[j] + previous[j + 1]) / 2);
            }
        }
        starts.push_back(spaced_start(l, x, y, spacing, s_max));
    }
}

// The SQP search from every start of one level, side by side. At the last
// level every start first takes a few steps; the ones of least area then go
// on to the end. Starts that converge to one optimum are far apart in area
// within those steps, so the finish is spent on the few that may win.
std::vector<optimise::nlp_result> run_starts(const requirement& req, const profile_search& search,
                                             const optimise::nlp_problem& nlp, const layout& l, bool last,
                                             const std::vector<std::vector<double>>& starts)
{
    std::vector<optimise::nlp_result> runs(starts.size());
    optimise::nlp_options options;
    if (!last) options.max_steps = 20;
    if (last && starts.size() > finishers) options.max_steps = first_steps;
    parallel::for_each(search.pool, starts.size(),
                       [&](std::size_t q) { runs[q] = optimise::minimise_sqp(nlp, starts[q], options); });
    if (last && starts.size() > finishers) {
        std::vector<std::pair<double, std::size_t>> by_area;
        for (std::size_t q = 0; q < runs.size(); ++q) {
            breakpoint_psd p = to_profile(l, runs[q].z);
            scale_to_meet(req, p);
            const double g = psd_grms(p);
            by_area.push_back({std::isfinite(g) ? g : std::numeric_limits<double>::infinity(), q});
        }
        std::sort(by_area.begin(), by_area.end());
        by_area.resize(finishers);
        parallel::for_each(search.pool, finishers, [&](std::size_t r) {
            optimise::nlp_result& run = runs[by_area[r].second];
            const int steps = run.steps;
            run = optimise::minimise_sqp(nlp, run.z, optimise::nlp_options{});
            run.steps += steps;
        });
    }
    return runs;
}

// The written profile: frequencies to 4 digits (the ends inside the band),
// raised to meet the requirement again, levels rounded up.
void write_profile(const requirement& req, const profile_search& search, profile_result& best)
{
    const std::size_t k = best.profile.freq.size();
    breakpoint_psd& p = best.profile;
    for (std::size_t j = 0; j < k; ++j) p.freq[j] = round_4_digits(p.freq[j], j == 0 ? 1 : j + 1 == k ? -1 : 0);
    scale_to_meet(req, p);
    round_levels_up(p, 1, search.max_slope);
    best.grms = psd_grms(p);
}

}  // namespace

profile_result best_profile(const requirement& req, const profile_search& search, const lower_bound& bound)
{
    // No more breakpoints than the band holds at the least spacing.
    const std::size_t k_max =
        static_cast<std::size_t>(std::min(search.breakpoints, breakpoints_in_band(req.fmin, req.fmax)));
    const std::size_t nf = req.fn.size();
    // The slope limit, a little inside so that the rounding of the written
    // values keeps it (the written profile is checked again below).
    const double s_max = search.max_slope / db_per_octave * (1 - 1e-3);
    const double gap = breakpoint_gap;
    const double x_first = std::log(req.fmin), x_last = std::log(req.fmax);
    std::vector<double> ln_min(nf);
    for (std::size_t i = 0; i < nf; ++i) ln_min[i] = std::log(req.m0_min[i]);
    const references refs = reference_psds(req, bound);

    profile_result best;
    double best_area = std::numeric_limits<double>::infinity();
    std::vector<double> previous;  // the best z of k - 1 breakpoints
    layout previous_l{};
    for (std::size_t k = 2; k <= k_max; ++k) {
        const layout l{k, x_first, x_last, req.fmin, req.fmax};
        // Starts one and a half gaps apart, or evenly where the band holds
        // no more: (k - 1) spacings of at most the band's span keep them
        // ascending from its first end to its last.
        const double spacing = std::min(1.5 * gap, (x_last - x_first) / static_cast<double>(k - 1));
        std::vector<std::vector<double>> starts;
        fitted_starts(refs, l, k_max, spacing, s_max, starts);
        if (!previous.empty() && previous_l.k + 1 == k) continuation_starts(previous, previous_l, l, k_max, spacing, s_max, starts);
        const optimise::nlp_problem nlp = level_problem(req, l, s_max, gap, ln_min);
        const std::vector<optimise::nlp_result> runs = run_starts(req, search, nlp, l, k == k_max, starts);
        double level_best = std::numeric_limits<double>::infinity();
        for (std::size_t q = 0; q < runs.size(); ++q) {
            best.steps += runs[q].steps;
            ++best.starts;
            breakpoint_psd p = to_profile(l, runs[q].z);
            scale_to_meet(req, p);
            const double g = psd_grms(p);
            if (!std::isfinite(g)) continue;
            // The best z of this level, with its layout: the next level's
            // continuation reads the one by the other.
            if (g * g < level_best) {
                level_best = g * g;
                previous = runs[q].z;
                previous_l = l;
            }
            // A further breakpoint must lower the area by more than 1e-4 of it.
            if (g * g < best_area * (1 - 1e-4)) {
                best_area = g * g;
                best.profile = p;
            }
        }
    }
    write_profile(req, search, best);
    return best;
}

}  // namespace qv::profile
