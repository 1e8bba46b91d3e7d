// The breakpoint envelope: at most K breakpoints joined by straight lines on
// log-log axes, at or above every row of the PSD, of least area under it.
// The area is that of the overall level, on linear axes (G^2, the square of
// the GRMS): what the shaker must put in and what a test procedure states.
// The area under the line drawn on log-log axes (the integral of ln P over
// ln f) would make the levels an LP at once, but it weighs a decade at a low
// level as much as one at a high level: its least is not the test of least
// GRMS, and the GRMS is what the envelope is judged by.
//
// It works on logarithms, x = ln f and y = ln PSD, where the envelope is a
// polyline that must lie on or above every point (x_i, y_i). Zero PSD values
// are lifted to the smallest positive one, so every y is finite and the
// envelope, which must be above 0 to be straight on log-log axes, still
// covers them. y is taken less the largest ln (PSD f) over the points, so
// that areas are counted in units of that largest PSD f: no area of a PSD
// anywhere in the range of a double overflows, and segments more than about
// 320 decades below the highest, whose areas vanish beside it, weigh nothing.
//
//  1. Levels for given breakpoints (grid points). The cover is linear in the
//     levels Y (ln) at the breakpoints: a point between breakpoints a and b
//     asks (1 - w) Y_a + w Y_b >= y_i, w = (x_i - x_a) / (x_b - x_a), and only
//     the vertices of the upper convex hull of a segment's points can bind.
//     The area of a segment, the integral of exp((1 - w) Y_a + w Y_b + x) dx,
//     is convex in (Y_a, Y_b). So the least area is a convex programme under
//     linear rows, solved by cutting planes (Kelley's method) on the LP of the
//     optimiser room: one variable per segment bounded below by tangent
//     planes of that segment's area, added where the LP's answer falls short
//     of the true area, until the LP's value (a lower bound on the least
//     area) and the least area met (every answer covers) agree to 1e-7.
//     Every segment may swing about any point it touches.
//  2. Positions, for each number k of breakpoints (the first and the last
//     grid point always; candidates every grid point, or up to 201 evenly
//     spaced ones on longer grids): for 2 the ends; for 3 every candidate for
//     the middle one, each solved; for more, local moves from two starts, the
//     envelope of k - 1 breakpoints with one added where it helps most, and
//     the positions of least lifted-chord cost by dynamic programming (a
//     chord lifted parallel to itself until it covers the points between).
//     A move takes an inner breakpoint to another candidate between its
//     neighbours, the levels solved anew; a trial is solved only where a
//     lower bound on its area (each segment's least area alone) is below the
//     least area met, in the order of a quick estimate (the neighbours' levels
//     held, the least covering level at the new place), and the least area
//     is kept, pass after pass until none helps.
//  3. As written: the frequencies rounded to 4 digits (the first down, the
//     last up), the levels read off the polyline there, each segment lifted
//     until it covers its points again, the levels rounded up to 4 digits and
//     the cover checked on the values as written.
//  4. Of all k the envelope of least area is taken, fewer breakpoints winning
//     unless more lower the area by over 0.1 %; so the area never grows when
//     more breakpoints are allowed.
#include "envelope/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "optimise/lp.h"

namespace qv::envelope {

namespace {

// True where a quotient is a normal, finite double, as the plain formulas need.
bool plain(double q) { return std::isnormal(q) && q <= std::numeric_limits<double>::max(); }

}  // namespace

double amplitude_db(double a, double b)
{
    const double q = a / b;
    return plain(q) ? 20 * std::log10(q) : 20 * (std::log10(a) - std::log10(b));
}

namespace {

constexpr double infinite = std::numeric_limits<double>::infinity();

// 1e-8 in ln PSD: a cover margin of a factor 1 + 1e-8, ten times the LP's
// feasibility tolerance (1e-9 on rows of ln values), far below the 4 digits
// of the files.
constexpr double headroom = 1e-8;

// 1e-3: a further breakpoint must lower the area by more than this share of
// it, about the rounding of the levels to 4 digits (up to 1e-3 each) and 0.004
// dB in GRMS; a smaller gain is rounding noise and not worth a breakpoint.
constexpr double fewer_preferred = 1e-3;

// The levels' box in the LP, in ln: from e^3 below the least PSD value to e^10
// above the highest. Each breakpoint lies on a grid point and covers it, so
// the lower side never binds. Above, a level 2e4 times the PSD's highest
// swings its segment so steeply that the area beside it outweighs any
// envelope of less area; were the bound met, the levels would still cover.
constexpr double box_below = 3;
constexpr double box_above = 10;

// Kelley's method ends when the best area met and the LP's lower bound agree
// to 1e-7 of the area (far below the 4-digit rounding of the levels), or
// after 60 rounds in all (the best cover met is kept either way: on the runs
// seen it takes 3 to 12 rounds); the LP is built anew at most 8 times.
constexpr double converged = 1e-7;
constexpr int max_rounds = 60;
constexpr int max_builds = 8;

// Candidate breakpoints: every grid point, or up to 201 evenly spaced ones on
// longer grids (the first and the last grid point always).
constexpr std::size_t max_candidates = 201;

// Local moves: each inner breakpoint solves at most 3 trials (of those its
// bound leaves, in the order of the quick estimate), at most 12 passes over
// the breakpoints; the added breakpoint of a start solves the 3 trials of
// least estimate. On the runs seen more trials find no less area: the bound
// and the estimate together put the best among the first.
constexpr std::size_t tried_per_move = 3;
constexpr int max_passes = 12;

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

// The PSD on logarithms: x = ln f, y = ln PSD (zeros lifted to the least
// positive value), and the box of the levels.
struct log_psd {
    const std::vector<double>& freq;
    const std::vector<double>& psd;
    std::vector<double> x, y;
    std::vector<std::size_t> cand;  // candidate breakpoints, grid indices
    double lo = 0, hi = 0;          // the box of the levels (ln)
    double shift = 0;               // y = ln PSD - shift: the largest ln (PSD f) over the points is 0
    std::vector<std::size_t> cand_of;  // per grid index, its place in cand
    mutable std::vector<double> single;  // least_single_segment by candidates, below 0 not yet known
};

// Area (G^2) of one segment from (x0, y0) to (x1, y1) in ln f and ln PSD, and
// its derivatives in y0 and y1. With d = x1 - x0 and z = y1 - y0 + d (the
// exponent's growth over the segment in ln f), the area is
// e^(y0 + x0) d phi1(z) and its derivative in y1 e^(y0 + x0) d phi2(z), where
// phi1(z) = integral over t from 0 to 1 of e^(z t) = (e^z - 1) / z and
// phi2(z) = integral of t e^(z t) = (e^z (z - 1) + 1) / z^2; the derivative
// in y0 is the rest. Near z = 0 their series, away from it the closed forms
// taken from the higher end (no overflow, no cancellation).
struct segment_area {
    double area, d0, d1;
};

segment_area area_of_segment(double x0, double y0, double x1, double y1)
{
    const double d = x1 - x0;
    const double z = y1 - y0 + d;
    double area = 0, d1 = 0;
    if (std::fabs(z) <= 0.5) {
        // phi1 = sum z^k / (k+1)!, phi2 = sum z^k / (k! (k+2)); 16 terms: the
        // next is below 0.5^16 / 16! of the first.
        double term = 1, p1 = 0, p2 = 0;  // term = z^k / k!
        for (int k = 0; k < 16; ++k) {
            p1 += term / (k + 1);
            p2 += term / (k + 2);
            term *= z / (k + 1);
        }
        const double scale = std::exp(y0 + x0) * d;
        area = scale * p1;
        d1 = scale * p2;
    } else if (z > 0) {
        const double scale = std::exp(y1 + x1) * d;  // e^(y0 + x0 + z) d
        const double e = std::exp(-z);
        area = scale * -std::expm1(-z) / z;
        d1 = scale * (z - 1 + e) / (z * z);
    } else {
        const double scale = std::exp(y0 + x0) * d;
        const double e = std::exp(z);
        area = scale * std::expm1(z) / z;
        d1 = scale * (e * (z - 1) + 1) / (z * z);
    }
    return {area, area - d1, d1};
}

double polyline_area(const std::vector<double>& bx, const std::vector<double>& level)
{
    double area = 0;
    for (std::size_t j = 0; j + 1 < bx.size(); ++j) area += area_of_segment(bx[j], level[j], bx[j + 1], level[j + 1]).area;
    return area;
}

// Grid indices of the points first..last on their upper convex hull: the
// only ones a straight segment from first to last can touch.
std::vector<std::size_t> hull_points(const log_psd& g, std::size_t first, std::size_t last)
{
    upper_hull hull{g.x, g.y, {}};
    for (std::size_t i = first; i <= last; ++i) hull.add(i);
    return hull.v;
}

// Lifts each segment of the polyline (bx, level) (ln f, ln PSD) parallel to
// itself until it covers the grid points from its start to its end: raising a
// shared end only helps the other segment.
void lift_segments(const log_psd& g, const std::vector<double>& bx, std::vector<double>& level)
{
    for (std::size_t j = 0; j + 1 < bx.size(); ++j) {
        double lift = 0;
        for (auto it = std::lower_bound(g.x.begin(), g.x.end(), bx[j]); it != g.x.end() && *it <= bx[j + 1]; ++it) {
            const std::size_t i = static_cast<std::size_t>(it - g.x.begin());
            const double t = (*it - bx[j]) / (bx[j + 1] - bx[j]);
            lift = std::max(lift, g.y[i] + headroom - ((1 - t) * level[j] + t * level[j + 1]));
        }
        level[j] += lift;
        level[j + 1] += lift;
    }
}

// Step 1: the levels (ln) of least area at the breakpoints bx (ln f, the
// first at or below the grid's first point, the last at or above its last);
// `guess`, when not empty, levels near the answer whose tangent planes start
// the LP. Returns the area.
double least_levels(const log_psd& g, const std::vector<std::size_t>& at, const std::vector<double>& guess,
                    std::vector<double>& level)
{
    const std::size_t m = at.size(), segments = m - 1;
    std::vector<double> bx(m);
    for (std::size_t j = 0; j < m; ++j) bx[j] = g.x[at[j]];
    double best = infinite;
    const auto try_levels = [&](std::vector<double> trial) {
        lift_segments(g, bx, trial);  // the LP meets its rows to its tolerance; the cover is made exact
        const double area = polyline_area(bx, trial);
        if (area < best) {
            best = area;
            level = std::move(trial);
        }
    };
    // Starts: the flat line at the highest value, the chords between the
    // breakpoints' own values (each lifted until it covers), and the guess.
    std::vector<double> start(m, *std::max_element(g.y.begin(), g.y.end()));
    try_levels(start);
    for (std::size_t j = 0; j < m; ++j) start[j] = g.y[at[j]];
    try_levels(start);
    std::vector<std::vector<double>> planes{level};  // where tangent planes were taken
    if (!guess.empty()) {
        try_levels(guess);
        planes.push_back(guess);
    }

    // Variables: v_j = level_j - lo (0 to hi - lo), then the epigraph t_s of
    // each segment's area in units of `unit`. The unit is the least area met
    // when the LP is built; it is built anew, with the planes taken so far,
    // when the least area met falls below a thousandth of it, so that the
    // LP's tolerance stays a small share of the area.
    std::vector<double> cost(m + segments, 0.0), upper(m + segments, infinite);
    for (std::size_t j = 0; j < m; ++j) upper[j] = g.hi - g.lo;
    for (std::size_t s = 0; s < segments; ++s) cost[m + s] = 1;
    std::vector<double> row(m + segments, 0.0), point(m), t(segments, 0.0);
    int rounds = 0;
    for (int build = 0; build < max_builds && rounds < max_rounds; ++build) {
        const double unit = best;
        optimise::dense_lp lp(cost, upper);
        for (std::size_t s = 0; s < segments; ++s) {
            for (std::size_t i : hull_points(g, at[s], at[s + 1])) {
                if (s > 0 && i == at[s]) continue;  // the row of the segment before
                const double w = (g.x[i] - bx[s]) / (bx[s + 1] - bx[s]);
                row[s] = 1 - w;
                row[s + 1] = w;
                lp.add_row(row, g.y[i] + headroom - g.lo);
                row[s] = row[s + 1] = 0;
            }
        }
        // Adds the tangent planes at p of the segments (all, or those whose
        // plane lies above the LP's answer `point`, t there); returns how many.
        const auto add_planes = [&](const std::vector<double>& p, bool all) {
            int added = 0;
            for (std::size_t s = 0; s < segments; ++s) {
                const segment_area a = area_of_segment(bx[s], p[s], bx[s + 1], p[s + 1]);
                // t_s >= a + d0 (level_s - p_s) + d1 (level_s+1 - p_s+1), in v and units.
                const double rhs = (a.area + a.d0 * (g.lo - p[s]) + a.d1 * (g.lo - p[s + 1])) / unit;
                const double at_point = rhs + (a.d0 * (point[s] - g.lo) + a.d1 * (point[s + 1] - g.lo)) / unit;
                if (!all && at_point <= t[s] + converged * best / unit) continue;
                row[s] = -a.d0 / unit;
                row[s + 1] = -a.d1 / unit;
                row[m + s] = 1;
                lp.add_row(row, rhs);
                row[s] = row[s + 1] = row[m + s] = 0;
                ++added;
            }
            if (!all && added > 0) planes.push_back(p);
            return added;
        };
        for (const auto& p : planes) add_planes(p, true);
        // Kelley's method stabilised (in and out): the planes are taken
        // halfway between the best cover met and the LP's answer where they
        // cut that answer off, at the answer itself where they do not; planes
        // at the answers alone swing from corner to corner of the box.
        bool done = true;
        for (; rounds < max_rounds; ++rounds) {
            const optimise::lp_solution sol = lp.solve();
            if (sol.status != optimise::lp_status::optimal) break;
            for (std::size_t j = 0; j < m; ++j) point[j] = sol.x[j] + g.lo;
            for (std::size_t s = 0; s < segments; ++s) t[s] = sol.x[m + s];
            try_levels(point);
            if (best - sol.objective * unit <= converged * best) break;
            if (best < unit * 1e-3) {
                done = false;
                break;
            }
            std::vector<double> mid(m);
            for (std::size_t j = 0; j < m; ++j) mid[j] = 0.5 * (level[j] + point[j]);
            if (add_planes(mid, false) == 0 && add_planes(point, false) == 0) break;
            try_levels(mid);
        }
        if (done) break;
    }
    return best;
}

// The breakpoint frequencies as written for the grid indices `at`: the first
// rounded down, the last up, the others to the nearest 4 digits.
std::vector<double> written_frequencies(const log_psd& g, const std::vector<std::size_t>& at)
{
    std::vector<double> f(at.size());
    for (std::size_t j = 0; j < at.size(); ++j) f[j] = round_4_digits(g.freq[at[j]], j == 0 ? -1 : j + 1 == at.size() ? 1 : 0);
    return f;
}

std::vector<double> grid_logs(const log_psd& g, const std::vector<std::size_t>& at)
{
    std::vector<double> r(at.size());
    for (std::size_t j = 0; j < at.size(); ++j) r[j] = g.x[at[j]];
    return r;
}

// An envelope at grid indices `at`: its levels (ln) and area.
struct placed {
    std::vector<std::size_t> at;
    std::vector<double> level;
    double area = infinite;
};

placed solve_at(const log_psd& g, std::vector<std::size_t> at, const std::vector<double>& guess = {})
{
    placed p;
    p.at = std::move(at);
    p.area = least_levels(g, p.at, guess, p.level);
    return p;
}

// The positions of least lifted-chord cost for every number of segments from
// 1 to max_segments (grid indices; empty where there is none): a segment from
// candidate a to candidate b costs the area under the chord from (x_a, y_a) to
// (x_b, y_b) lifted parallel to itself just enough to cover every point
// between (the lift read off the upper convex hull of the points a..b, which
// grows one point at a time as b moves right); best[k][b] = min over a of
// best[k-1][a] + cost(a, b).
std::vector<std::vector<std::size_t>> lifted_chord_positions(const log_psd& g, std::size_t max_segments)
{
    const std::vector<std::size_t>& cand = g.cand;
    const std::size_t c = cand.size();
    std::vector<double> cost(c * c, infinite);
    for (std::size_t a = 0; a + 1 < c; ++a) {
        upper_hull hull{g.x, g.y, {}};
        std::size_t next = cand[a];
        for (std::size_t b = a + 1; b < c; ++b) {
            for (; next <= cand[b]; ++next) hull.add(next);
            const std::size_t ia = cand[a], ib = cand[b];
            const double s = (g.y[ib] - g.y[ia]) / (g.x[ib] - g.x[ia]);
            const double lift = std::max(0.0, hull.highest(s) - (g.y[ia] - s * g.x[ia]));
            cost[a * c + b] = area_of_segment(g.x[ia], g.y[ia] + lift, g.x[ib], g.y[ib] + lift).area;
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

// The quick estimate of a breakpoint at xp between the fixed breakpoints
// (xa, ya) and (xb, yb) (ln f, ln level): the least level at xp that covers
// the points of both segments, and the area of the two.
double estimate(const log_psd& g, double xa, double ya, double xp, double xb, double yb)
{
    double need = -infinite;
    for (auto it = std::upper_bound(g.x.begin(), g.x.end(), xa); it != g.x.end() && *it < xb; ++it) {
        const std::size_t i = static_cast<std::size_t>(it - g.x.begin());
        // The weight of the level at xp in the line through the point.
        const double w = *it <= xp ? (*it - xa) / (xp - xa) : (xb - *it) / (xb - xp);
        const double other = *it <= xp ? ya : yb;
        need = std::max(need, (g.y[i] + headroom - (1 - w) * other) / w);
    }
    if (!(need > -infinite)) need = 0.5 * (ya + yb);
    return area_of_segment(xa, ya, xp, need).area + area_of_segment(xp, need, xb, yb).area;
}

// The `tried_per_move` trials of least estimate, each solved; the least of
// them and `best`.
placed best_of_trials(const log_psd& g, std::vector<std::pair<double, std::vector<std::size_t>>> trials,
                      const std::vector<double>& guess, placed best)
{
    const std::size_t tried = std::min(tried_per_move, trials.size());
    std::partial_sort(trials.begin(), trials.begin() + static_cast<std::ptrdiff_t>(tried), trials.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t q = 0; q < tried; ++q) {
        placed p = solve_at(g, std::move(trials[q].second), guess.size() == trials[q].second.size() ? guess : std::vector<double>{});
        if (p.area < best.area * (1 - 1e-9)) best = std::move(p);
    }
    return best;
}

// The least area of one straight segment from grid point a to grid point b
// that covers the points from a to b, alone: a lower bound on the area of
// that segment in any envelope. With the slope s held, the least line runs
// through the highest point above it; its area is convex in s (the least of
// a convex function over a convex set), so golden-section search finds it.
double least_single_segment(const log_psd& g, std::size_t a, std::size_t b)
{
    double& known = g.single[g.cand_of[a] * g.cand.size() + g.cand_of[b]];
    if (known >= 0) return known;
    const std::vector<std::size_t> hull = hull_points(g, a, b);
    const double d = g.x[b] - g.x[a];
    const auto area_at = [&](double slope) {
        double ya = -infinite;
        for (std::size_t i : hull) ya = std::max(ya, g.y[i] - slope * (g.x[i] - g.x[a]));
        return area_of_segment(g.x[a], ya, g.x[b], ya + slope * d).area;
    };
    // Slopes that keep both ends in the box; 80 steps shrink it by 1e-17.
    const double r = 0.6180339887498949;
    double lo = -(g.hi - g.lo) / d, hi = (g.hi - g.lo) / d;
    double c = hi - r * (hi - lo), e = lo + r * (hi - lo), fc = area_at(c), fe = area_at(e);
    for (int step = 0; step < 80; ++step) {
        if (fc < fe) {
            hi = e, e = c, fe = fc, c = hi - r * (hi - lo), fc = area_at(c);
        } else {
            lo = c, c = e, fc = fe, e = lo + r * (hi - lo), fe = area_at(e);
        }
    }
    // Taken 1e-6 low: the search's answer lies above the least by far less.
    known = std::min(fc, fe) * (1 - 1e-6);
    return known;
}

// Local moves: each inner breakpoint in turn tries every candidate between
// its neighbours, the levels solved anew, and moves to the one of least area,
// until a pass moves none. A trial is solved only where the least areas of its
// segments each alone (a lower bound on its area) fall below the least area
// met; the quick estimate orders the trials, so that a good one tightens
// that bound early.
placed improve(const log_psd& g, placed cur)
{
    for (int pass = 0; pass < max_passes; ++pass) {
        bool moved = false;
        for (std::size_t j = 1; j + 1 < cur.at.size(); ++j) {
            const std::vector<double> bx = grid_logs(g, cur.at);
            double rest = 0;  // the bound of the segments the move leaves as they are
            for (std::size_t s = 0; s + 1 < cur.at.size(); ++s) {
                if (s + 1 != j && s != j) rest += least_single_segment(g, cur.at[s], cur.at[s + 1]);
            }
            struct trial {
                double estimate, bound;
                std::size_t c;
            };
            std::vector<trial> trials;
            for (std::size_t c : g.cand) {
                if (c <= cur.at[j - 1] || c >= cur.at[j + 1] || c == cur.at[j]) continue;
                const double bound =
                    rest + least_single_segment(g, cur.at[j - 1], c) + least_single_segment(g, c, cur.at[j + 1]);
                if (bound >= cur.area) continue;
                trials.push_back(
                    {estimate(g, bx[j - 1], cur.level[j - 1], g.x[c], bx[j + 1], cur.level[j + 1]), bound, c});
            }
            std::sort(trials.begin(), trials.end(), [](const trial& a, const trial& b) { return a.estimate < b.estimate; });
            placed best = cur;
            std::size_t tried = 0;
            for (const trial& t : trials) {
                if (t.bound >= best.area) continue;
                if (tried++ == tried_per_move) break;
                std::vector<std::size_t> at = cur.at;
                at[j] = t.c;
                placed p = solve_at(g, std::move(at), cur.level);
                if (p.area < best.area * (1 - 1e-9)) best = std::move(p);
            }
            if (best.area < cur.area) {
                cur = std::move(best);
                moved = true;
            }
        }
        if (!moved) break;
    }
    return cur;
}

// The envelope of one more breakpoint than `fewer` that starts the local
// moves: a breakpoint added at the candidates of least estimate, each solved.
placed with_one_more(const log_psd& g, const placed& fewer)
{
    const std::vector<double> bx = grid_logs(g, fewer.at);
    std::vector<std::pair<double, std::vector<std::size_t>>> trials;
    for (std::size_t s = 0; s + 1 < fewer.at.size(); ++s) {
        const double old = area_of_segment(bx[s], fewer.level[s], bx[s + 1], fewer.level[s + 1]).area;
        for (std::size_t c : g.cand) {
            if (c <= fewer.at[s] || c >= fewer.at[s + 1]) continue;
            std::vector<std::size_t> at = fewer.at;
            at.insert(at.begin() + static_cast<std::ptrdiff_t>(s + 1), c);
            trials.emplace_back(estimate(g, bx[s], fewer.level[s], g.x[c], bx[s + 1], fewer.level[s + 1]) - old,
                                std::move(at));
        }
    }
    return best_of_trials(g, std::move(trials), {}, placed{});
}

// The envelope as written: levels rounded up to 4 digits, and the cover
// checked on the values as written; a point below raises both ends of its
// segment by one unit of the 4th digit.
breakpoint_psd as_written(const log_psd& g, const placed& p)
{
    breakpoint_psd bp;
    bp.freq = written_frequencies(g, p.at);
    // The polyline's value at each frequency as written (the outer segments
    // extended), lifted where the moves of the rounding uncovered a point.
    const std::size_t m = bp.freq.size();
    const std::vector<double> bx = grid_logs(g, p.at);
    std::vector<double> wx(m), level(m);
    for (std::size_t j = 0; j < m; ++j) {
        wx[j] = std::log(bp.freq[j]);
        std::size_t s = 0;
        while (s + 2 < m && wx[j] > bx[s + 1]) ++s;
        const double t = (wx[j] - bx[s]) / (bx[s + 1] - bx[s]);
        level[j] = (1 - t) * p.level[s] + t * p.level[s + 1];
    }
    lift_segments(g, wx, level);
    // The outer levels, read off at the frequencies as written, may fall
    // below the least normal double: raised to it, they still cover.
    for (double v : level) {
        const double e = std::max(std::exp(v + g.shift), least_level);
        if (!std::isfinite(e)) return bp;  // beyond the range of a double: no envelope (area_of)
        bp.level.push_back(round_4_digits(e, 1));
    }
    for (int round = 0; round < 100; ++round) {
        bool covered = true;
        for (std::size_t i = 0; i < g.freq.size(); ++i) {
            if (breakpoint_level(bp, g.freq[i]) >= g.psd[i]) continue;
            covered = false;
            std::size_t j = 0;
            while (j + 2 < m && g.freq[i] > bp.freq[j + 1]) ++j;
            for (std::size_t e = j; e <= j + 1; ++e) bp.level[e] = round_4_digits(bp.level[e] * 1.001, 1);
        }
        if (covered) break;
    }
    return bp;
}

// Area under the breakpoint PSD in units of e^shift G^2, finite where its
// levels are; infinite where a level is not finite.
double area_of(const log_psd& g, const breakpoint_psd& bp)
{
    double area = 0;
    if (bp.level.size() != bp.freq.size()) return infinite;
    for (std::size_t j = 0; j < bp.level.size(); ++j) {
        if (!std::isfinite(bp.level[j])) return infinite;
    }
    for (std::size_t j = 0; j + 1 < bp.freq.size(); ++j) {
        area += area_of_segment(std::log(bp.freq[j]), std::log(bp.level[j]) - g.shift, std::log(bp.freq[j + 1]),
                                std::log(bp.level[j + 1]) - g.shift).area;
    }
    return area;
}

// True when the PSD lies in the envelope's domain (envelope.h).
bool in_domain(const std::vector<double>& freq, const std::vector<double>& psd)
{
    bool positive = false;
    for (std::size_t i = 0; i < freq.size(); ++i) {
        if (!(freq[i] >= least_level && freq[i] <= most_frequency)) return false;
        if (i > 0 && !(freq[i] > freq[i - 1])) return false;
        if (!(psd[i] == 0 || (psd[i] >= least_level && psd[i] <= most_level))) return false;
        positive = positive || psd[i] > 0;
    }
    return positive;
}

}  // namespace

breakpoint_psd psd_envelope(const std::vector<double>& freq, const std::vector<double>& psd, int max_breakpoints)
{
    const std::size_t n = freq.size();
    if (n < 2 || psd.size() != n || max_breakpoints < 2 || !in_domain(freq, psd)) return {};
    log_psd g{freq, psd, std::vector<double>(n), std::vector<double>(n), {}, 0, 0, 0, {}, {}};
    double floor = infinite;
    for (double p : psd) {
        if (p > 0) floor = std::min(floor, p);
    }
    // Every area is taken in units of e^shift G^2, the largest PSD f over the
    // points: the areas of the PSD's own segments are then at most the
    // frequency span's logarithm, and no level of the domain overflows them.
    g.shift = -infinite;
    for (std::size_t i = 0; i < n; ++i) {
        g.x[i] = std::log(freq[i]);
        g.y[i] = std::log(std::max(psd[i], floor));
        g.shift = std::max(g.shift, g.y[i] + g.x[i]);
    }
    for (double& y : g.y) y -= g.shift;
    g.lo = *std::min_element(g.y.begin(), g.y.end()) - box_below;
    g.hi = *std::max_element(g.y.begin(), g.y.end()) + box_above;
    const std::size_t stride = (n - 1 + max_candidates - 2) / (max_candidates - 1);
    for (std::size_t i = 0; i < n - 1; i += stride) g.cand.push_back(i);
    g.cand.push_back(n - 1);
    g.cand_of.assign(n, 0);
    for (std::size_t q = 0; q < g.cand.size(); ++q) g.cand_of[g.cand[q]] = q;
    g.single.assign(g.cand.size() * g.cand.size(), -1.0);

    const std::size_t most = std::min(static_cast<std::size_t>(max_breakpoints), g.cand.size());
    const auto chords = lifted_chord_positions(g, most - 1);
    breakpoint_psd best;
    double best_area = infinite;
    placed previous;
    for (std::size_t k = 2; k <= most; ++k) {
        placed p;
        if (k == 2) {
            p = solve_at(g, {0, n - 1});
        } else if (k == 3) {
            for (std::size_t q = 1; q + 1 < g.cand.size(); ++q) {
                placed trial = solve_at(g, {0, g.cand[q], n - 1}, p.level);
                if (trial.area < p.area) p = std::move(trial);
            }
        } else {
            p = improve(g, with_one_more(g, previous));
            if (!chords[k - 1].empty()) {
                placed other = improve(g, solve_at(g, chords[k - 1]));
                if (other.area < p.area) p = std::move(other);
            }
        }
        breakpoint_psd bp = as_written(g, p);
        const double area = area_of(g, bp);
        if (area < best_area * (1 - fewer_preferred)) {
            best_area = area;
            best = std::move(bp);
        }
        previous = std::move(p);
    }
    return best;
}

}  // namespace qv::envelope
