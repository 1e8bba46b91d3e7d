// Overall GRMS: the area under a PSD that runs straight on log-log axes between
// its points is the sum of exact segment integrals, the same integral as in
// the VRS (the power-law form, the logarithmic form near slope -1).
//
// The breakpoint envelope works on logarithms, x = ln f and y = ln PSD, where
// the envelope is a polyline that must lie on or above every point (x_i, y_i).
// Zero PSD values are lifted to the smallest positive one, so every y is finite
// and the envelope, which must be above 0 to be straight on log-log axes,
// still covers them.
//
//  1. Positions, by dynamic programming over candidate breakpoints (every grid
//     point, or up to 513 evenly spaced ones on longer grids; the first and
//     the last grid point always). A segment from candidate a to candidate b
//     costs the area under the chord from (x_a, y_a) to (x_b, y_b) lifted
//     parallel to itself just enough to cover every point between: the lift is
//     the largest distance of a point above the chord, read off the upper
//     convex hull of the points a..b, which grows one point at a time as b
//     moves right. best[k][b] = min over a of best[k-1][a] + cost(a, b) gives
//     the positions of least total cost for every number k of segments.
//  2. Levels, for each k: the breakpoint frequencies are rounded to the 4
//     digits in which they are written (the first down, the last up), every
//     segment is lifted until it covers its points, then each level in turn is
//     lowered to the least that still covers the points of its two adjacent
//     segments, sweep after sweep, until no level moves. Each step keeps the
//     cover and never raises the area.
//  3. The levels are rounded up to 4 digits and the cover is checked on the
//     values as written.
//  4. On grids of up to 160 points, each inner breakpoint in turn moves to the
//     grid point between its neighbours that gives the least area, steps 2
//     and 3 redone for every trial, until no move helps: this mends what the
//     lifted-chord cost of step 1 misjudges where segments meet.
//  5. Of all k the envelope of least area is taken, fewer breakpoints winning
//     unless more lower the area by over 0.1 %; so the area never grows when
//     more breakpoints are allowed.
//
// On the example run (81 points) the result matches, within 0.07 dB of GRMS,
// an exhaustive search over all positions of 3 to 5 breakpoints with the
// levels of step 2.
#include "report/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "exact_power.h"
#include "synthesis/vrs.h"

namespace qv::report {

double psd_grms(const double* freq, const double* psd, std::size_t n)
{
    double area = 0;
    for (std::size_t j = 0; j + 1 < n; ++j) area += segment_integral(psd[j], psd[j + 1], freq[j], freq[j + 1]);
    return std::sqrt(area);
}

double slope_db_per_octave(double f0, double p0, double f1, double p1)
{
    return 10 * std::log10(p1 / p0) / std::log2(f1 / f0);
}

double breakpoint_level(const breakpoint_psd& bp, double f)
{
    std::size_t j = 0;
    while (j + 2 < bp.freq.size() && f > bp.freq[j + 1]) ++j;
    const double s = std::log(bp.level[j + 1] / bp.level[j]) / std::log(bp.freq[j + 1] / bp.freq[j]);
    return bp.level[j] * std::pow(f / bp.freq[j], s);
}

double round_4_digits(double x, int direction)
{
    // One unit of the 4th significant digit of x; x / unit runs from 1000 to 10000.
    const double unit = power_of_ten(std::floor(std::log10(x)) - 3);
    double target = x;
    if (direction > 0) target = std::ceil(x / unit) * unit;
    if (direction < 0) target = std::floor(x / unit) * unit;
    char text[40];
    std::snprintf(text, sizeof text, "%.4g", target);
    double r = std::strtod(text, nullptr);
    // The quotient and the product round: one unit more where that left r on the wrong side.
    if ((direction > 0 && r < x) || (direction < 0 && r > x)) {
        std::snprintf(text, sizeof text, "%.4g", direction > 0 ? r + unit : r - unit);
        r = std::strtod(text, nullptr);
    }
    return r;
}

namespace {

constexpr double infinite = std::numeric_limits<double>::infinity();

// 1e-12 in ln PSD: a cover margin of a factor 1 + 1e-12, far above the
// rounding of the logarithms and powers (a few 1e-16 relative each, times
// ln values of order 10) and far below the 4 digits of the files.
constexpr double headroom = 1e-12;

// 1e-3: a further breakpoint must lower the area by more than this share of
// it, about the rounding of the levels to 4 digits (up to 1e-3 each) and 0.004
// dB in GRMS; a smaller gain is rounding noise and not worth a breakpoint.
constexpr double fewer_preferred = 1e-3;

// 1e-7 in ln level: levels that move less per sweep are settled; 1e-7 of a
// level is far below the 5e-4 of its rounding to 4 digits.
constexpr double settled = 1e-7;

// Step 4 on grids of up to 160 points (13 octaves, the runs seen in practice),
// with at most 4 passes: each trial redoes step 2, O(n) per sweep.
constexpr std::size_t max_search_points = 160;
constexpr int max_passes = 4;

// 513 candidates: cost table 513^2 doubles (2 MB), DP 19 * 513^2 steps.
constexpr std::size_t max_candidates = 513;

// Upper convex hull of points added in ascending x, for the largest y - s x.
struct upper_hull {
    const std::vector<double>& x;
    const std::vector<double>& y;
    std::vector<std::size_t> v;  // vertex indices, ascending x

    // Adds point i (x above every vertex) and drops the vertices it hides.
    void add(std::size_t i)
    {
        while (v.size() >= 2) {
            const std::size_t a = v[v.size() - 2], b = v.back();
            const double cross = (x[b] - x[a]) * (y[i] - y[a]) - (y[b] - y[a]) * (x[i] - x[a]);
            if (cross < 0) break;
            v.pop_back();
        }
        v.push_back(i);
    }

    // Largest y - s x over the points added: edge slopes fall along the hull,
    // so the best vertex is the first whose next edge is no steeper than s.
    double highest(double s) const
    {
        std::size_t lo = 0, hi = v.size() - 1;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            const double edge = (y[v[mid + 1]] - y[v[mid]]) / (x[v[mid + 1]] - x[v[mid]]);
            if (edge <= s) hi = mid; else lo = mid + 1;
        }
        return y[v[lo]] - s * x[v[lo]];
    }
};

// Grid indices of the breakpoints of least lifted-chord cost for every number
// of segments from 1 to max_segments (empty where there is none).
std::vector<std::vector<std::size_t>> best_positions(const std::vector<double>& freq, const std::vector<double>& x,
                                                     const std::vector<double>& y, std::size_t max_segments)
{
    const std::size_t n = x.size();
    std::vector<std::size_t> cand;
    const std::size_t stride = (n - 1 + max_candidates - 2) / (max_candidates - 1);
    for (std::size_t i = 0; i < n - 1; i += stride) cand.push_back(i);
    cand.push_back(n - 1);
    const std::size_t c = cand.size();

    std::vector<double> cost(c * c, infinite);
    for (std::size_t a = 0; a + 1 < c; ++a) {
        upper_hull hull{x, y, {}};
        std::size_t next = cand[a];
        for (std::size_t b = a + 1; b < c; ++b) {
            for (; next <= cand[b]; ++next) hull.add(next);
            const std::size_t ia = cand[a], ib = cand[b];
            const double s = (y[ib] - y[ia]) / (x[ib] - x[ia]);
            const double lift = std::max(0.0, hull.highest(s) - (y[ia] - s * x[ia]));
            cost[a * c + b] = std::exp(lift) * segment_integral(std::exp(y[ia]), std::exp(y[ib]), freq[ia], freq[ib]);
        }
    }

    max_segments = std::min(max_segments, c - 1);
    std::vector<double> best(c, infinite), next_best(c);
    std::vector<std::size_t> from((max_segments + 1) * c, 0);
    best[0] = 0;
    std::vector<std::vector<std::size_t>> positions(max_segments + 1);
    for (std::size_t k = 1; k <= max_segments; ++k) {
        std::fill(next_best.begin(), next_best.end(), infinite);
        for (std::size_t b = k; b < c; ++b) {
            for (std::size_t a = k - 1; a < b; ++a) {
                const double total = best[a] + cost[a * c + b];
                if (total < next_best[b]) {
                    next_best[b] = total;
                    from[k * c + b] = a;
                }
            }
        }
        best.swap(next_best);
        if (!(best[c - 1] < infinite)) continue;
        std::vector<std::size_t>& p = positions[k];
        p.assign(k + 1, 0);
        std::size_t at = c - 1;
        for (std::size_t j = k; j > 0; --j) {
            p[j] = cand[at];
            at = from[j * c + at];
        }
        p[0] = cand[at];
    }
    return positions;
}

// Least level (ln) at breakpoint j that covers, with the neighbours' levels
// fixed, every grid point of the segments on both sides of it.
double least_level(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& bx,
                   const std::vector<double>& level, std::size_t j)
{
    double need = -infinite;
    for (std::size_t side = 0; side < 2; ++side) {
        if ((side == 0 && j == 0) || (side == 1 && j + 1 == bx.size())) continue;
        const std::size_t other = side == 0 ? j - 1 : j + 1;
        const double lo = std::min(bx[j], bx[other]), hi = std::max(bx[j], bx[other]);
        const auto first = std::lower_bound(x.begin(), x.end(), lo);
        for (auto it = first; it != x.end() && *it <= hi; ++it) {
            const double w = (*it - bx[other]) / (bx[j] - bx[other]);  // weight of level j at this point
            if (w > 0) {
                const std::size_t i = static_cast<std::size_t>(it - x.begin());
                need = std::max(need, (y[i] + headroom - (1 - w) * level[other]) / w);
            }
        }
    }
    return need;
}

// Lifts each segment of the polyline (bx, level) parallel to itself until it
// covers its grid points: raising a shared end only helps the other segment.
void lift_segments(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& bx,
                   std::vector<double>& level)
{
    for (std::size_t j = 0; j + 1 < bx.size(); ++j) {
        double lift = 0;
        const auto first = std::lower_bound(x.begin(), x.end(), bx[j]);
        for (auto it = first; it != x.end() && *it <= bx[j + 1]; ++it) {
            const std::size_t i = static_cast<std::size_t>(it - x.begin());
            const double t = (*it - bx[j]) / (bx[j + 1] - bx[j]);
            lift = std::max(lift, y[i] + headroom - ((1 - t) * level[j] + t * level[j + 1]));
        }
        level[j] += lift;
        level[j + 1] += lift;
    }
}

// The envelope on breakpoints at the grid points `at`: steps 2 and 3 above.
breakpoint_psd envelope_on(const std::vector<double>& freq, const std::vector<double>& psd,
                           const std::vector<double>& x, const std::vector<double>& y,
                           const std::vector<std::size_t>& at)
{
    const std::size_t m = at.size();
    breakpoint_psd bp;
    std::vector<double> bx(m), level(m);
    for (std::size_t j = 0; j < m; ++j) {
        bp.freq.push_back(round_4_digits(freq[at[j]], j == 0 ? -1 : j + 1 == m ? 1 : 0));
        bx[j] = std::log(bp.freq[j]);
        level[j] = y[at[j]];
    }
    lift_segments(x, y, bx, level);
    // At most 200 sweeps: the cover holds after every sweep, so stopping early
    // only costs area.
    for (int sweep = 0; sweep < 200; ++sweep) {
        double moved = 0;
        for (std::size_t j = 0; j < m; ++j) {
            const double need = least_level(x, y, bx, level, j);
            if (need < level[j]) {
                moved = std::max(moved, level[j] - need);
                level[j] = need;
            }
        }
        if (moved < settled) break;
    }
    for (std::size_t j = 0; j < m; ++j) bp.level.push_back(round_4_digits(std::exp(level[j]), 1));

    // The cover, checked on the values as written; a point below raises both
    // ends of its segment by one unit of the 4th digit.
    for (int round = 0; round < 100; ++round) {
        bool covered = true;
        for (std::size_t i = 0; i < freq.size(); ++i) {
            if (breakpoint_level(bp, freq[i]) >= psd[i]) continue;
            covered = false;
            std::size_t j = 0;
            while (j + 2 < m && freq[i] > bp.freq[j + 1]) ++j;
            for (std::size_t e = j; e <= j + 1; ++e) bp.level[e] = round_4_digits(bp.level[e] * 1.001, 1);
        }
        if (covered) break;
    }
    return bp;
}

// Area (G^2) under the breakpoint PSD.
double area_of(const breakpoint_psd& bp)
{
    const double g = psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size());
    return g * g;
}

// Step 4: each inner breakpoint in turn moves to the grid point between its
// neighbours that gives the least area with step 2 redone, until no move helps.
breakpoint_psd improve_positions(const std::vector<double>& freq, const std::vector<double>& psd,
                                 const std::vector<double>& x, const std::vector<double>& y,
                                 std::vector<std::size_t> at, breakpoint_psd bp)
{
    double area = area_of(bp);
    for (int pass = 0; pass < max_passes; ++pass) {
        bool moved = false;
        for (std::size_t j = 1; j + 1 < at.size(); ++j) {
            std::vector<std::size_t> trial = at;
            for (std::size_t i = at[j - 1] + 1; i < at[j + 1]; ++i) {
                if (i == at[j]) continue;
                trial[j] = i;
                breakpoint_psd candidate = envelope_on(freq, psd, x, y, trial);
                const double a = area_of(candidate);
                if (a < area * (1 - 1e-9)) {
                    area = a;
                    bp = std::move(candidate);
                    at[j] = i;
                    moved = true;
                }
            }
        }
        if (!moved) break;
    }
    return bp;
}

}  // namespace

breakpoint_psd psd_envelope(const std::vector<double>& freq, const std::vector<double>& psd, int max_breakpoints)
{
    const std::size_t n = freq.size();
    double floor = infinite;
    for (double p : psd) {
        if (p > 0) floor = std::min(floor, p);
    }
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::log(freq[i]);
        y[i] = std::log(std::max(psd[i], floor));
    }
    const auto positions = best_positions(freq, x, y, static_cast<std::size_t>(max_breakpoints - 1));

    breakpoint_psd best;
    double best_area = infinite;
    for (const auto& at : positions) {
        if (at.empty()) continue;
        breakpoint_psd bp = envelope_on(freq, psd, x, y, at);
        if (n <= max_search_points) bp = improve_positions(freq, psd, x, y, at, std::move(bp));
        const double area = area_of(bp);
        if (area < best_area * (1 - fewer_preferred)) {
            best_area = area;
            best = std::move(bp);
        }
    }
    return best;
}

}  // namespace qv::report
