// The physics of the profile.
//
// Peak model. The largest absolute response of the oscillator over T seconds
// stays below r times its RMS with Vanmarcke's probability (oscillator.h),
// with the zero up-crossing rate nu0 = fn and the bandwidth delta of the
// oscillator alone: the moments of its relative displacement under white
// noise, in closed form. The absolute acceleration is -(2 dam wn v + wn^2 x),
// the relative displacement x carrying all but a part of order dam, so its
// peaks are those of the narrow-band resonant response; the response's own
// m2 and m1 would add the input that the oscillator passes through above
// resonance, which raises nu0 several times at the low natural frequencies of
// a rising PSD and puts the peaks too high. With nu0 and delta fixed, the
// probability of reaching the SRS depends on the PSD through m0 alone: the
// requirement is m0 >= (SRS / r_P)^2, linear in the PSD.
//
// Lower bound. The linear programme: least total mass of point masses at
// 96 per octave across the band such that sum_j M_j trans(f_j / fn_i) >=
// m0_min_i. Cutting planes: it starts from every eighth natural frequency
// and takes in those its optimum leaves short, each solve continuing from the
// last basis, until none is. Its dual multipliers y certify a bound for any
// PSD whatever (weak duality): with phi(f) = sum_i y_i trans(f / fn_i) /
// m0_min_i and t at or above the largest phi over the band, every PSD that
// meets the requirement has area >= sum_i y_i / t. t comes from upper bounds
// of phi over cells, refined where they exceed the largest phi found; it
// holds whatever the rounding of the simplex steps.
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
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "breakpoint_psd/breakpoint_psd.h"
#include "envelope/envelope.h"
#include "exact_power.h"
#include "optimise/lp.h"
#include "optimise/nlp.h"
#include "oscillator/oscillator.h"
#include "synthesis/moments.h"
#include "synthesis/vrs.h"

namespace qv::profile {

namespace {

// 3.0102999566398120 = 10 log10(2): dB per octave of a power-law exponent of 1.
constexpr double db_per_octave = 3.0102999566398120;

// 0.6931471805599453 = ln 2, the nearest double.
constexpr double ln2 = 0.6931471805599453;

// Point masses of the lower bound's programme per octave: the programme's
// optimum exceeds the least area over all PSDs by a share that falls as the
// square of their spacing (a few 1e-4 at Q 10), and the certificate holds
// whatever the spacing.
constexpr double cells_per_octave = 96;

// Least spacing of breakpoints in ln f: half a twelfth-octave grid step.
constexpr double breakpoint_gap = ln2 / 24;

// The cells of the bound's certificate that may be halved, in all: the
// halving ends there and every cell still open counts at its upper bound,
// which keeps the certificate (only looser).
constexpr int max_certificate_cells = 1000000;

// The search's last level: every start takes first_steps steps, then the
// `finishers` of least GRMS go on until they converge.
constexpr int first_steps = 15;
constexpr std::size_t finishers = 2;

}  // namespace

void set_targets(requirement& req)
{
    const double delta = oscillator_bandwidth(req.dam);
    req.factor.resize(req.fn.size());
    req.m0_min.resize(req.fn.size());
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        req.factor[i] = vanmarcke_quantile(1 - req.reach, req.fn[i] * req.duration, delta);
        const double rms = req.srs[i] / req.factor[i];
        req.m0_min[i] = rms * rms;
    }
}

double flat_level(const requirement& req, std::size_t i)
{
    const double one[2] = {1, 1}, band[2] = {req.fmin, req.fmax};
    return req.m0_min[i] / profile_moments(band, one, 2, req.fn[i], req.dam).m0;
}

namespace {

bool held(double v) { return v >= least_held && v <= most_held; }

}  // namespace

std::size_t target_out_of_range(const requirement& req)
{
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        if (!held(req.m0_min[i]) || !held(flat_level(req, i))) return i;
    }
    return req.fn.size();
}

double reach_probability(double srs, double m0, double fn, double dam, double duration)
{
    return 1 - vanmarcke_cdf(srs / std::sqrt(m0), fn * duration, oscillator_bandwidth(dam));
}

double peak_quantile(double p, double m0, double fn, double dam, double duration)
{
    return vanmarcke_quantile(p, fn * duration, oscillator_bandwidth(dam)) * std::sqrt(m0);
}

lower_bound grms_lower_bound(const requirement& req)
{
    const std::size_t nf = req.fn.size();
    // Cells of the band, 96 per octave; the programme's masses sit at their
    // centres (in ln f).
    const double span = std::log(req.fmax / req.fmin);
    const std::size_t cells = static_cast<std::size_t>(std::ceil(span / ln2 * cells_per_octave));
    lower_bound lb;
    lb.freq.resize(cells + 1);
    for (std::size_t j = 0; j <= cells; ++j) {
        lb.freq[j] = req.fmin * std::exp(span * static_cast<double>(j) / static_cast<double>(cells));
    }
    lb.freq[0] = req.fmin;
    lb.freq[cells] = req.fmax;
    std::vector<double> node(cells);
    for (std::size_t j = 0; j < cells; ++j) node[j] = std::sqrt(lb.freq[j] * lb.freq[j + 1]);

    // trans[i][j]: rows scaled by 1 / m0_min, columns by their largest entry,
    // then each row by its own largest entry (row_scale), so that no row
    // falls below the simplex's pivot tolerance where the targets span many
    // decades: row i reads sum_j a_ij x_j >= 1 / row_scale_i, and its
    // multiplier, taken back to the row of right-hand side 1, is
    // dual_i / row_scale_i.
    std::vector<std::vector<double>> trans(nf, std::vector<double>(cells));
    std::vector<double> col_scale(cells, 0.0);
    for (std::size_t i = 0; i < nf; ++i) {
        for (std::size_t j = 0; j < cells; ++j) {
            trans[i][j] = transmissibility(node[j] / req.fn[i], req.dam);
            col_scale[j] = std::max(col_scale[j], trans[i][j] / req.m0_min[i]);
        }
    }
    std::vector<double> cost(cells);
    for (std::size_t j = 0; j < cells; ++j) cost[j] = 1 / col_scale[j];
    optimise::dense_lp lp(cost);
    std::vector<int> taken(nf, -1);
    std::vector<double> row(cells), row_scale(nf, 1.0);
    const auto take = [&](std::size_t i) {
        double largest = 0;
        for (std::size_t j = 0; j < cells; ++j) {
            row[j] = trans[i][j] / req.m0_min[i] / col_scale[j];
            largest = std::max(largest, row[j]);
        }
        if (largest > 0) row_scale[i] = largest;
        for (double& v : row) v /= row_scale[i];
        taken[i] = static_cast<int>(lp.add_row(row, 1.0 / row_scale[i]));
    };
    for (std::size_t i = 0; i < nf; i += 8) take(i);
    if (taken[nf - 1] < 0) take(nf - 1);
    optimise::lp_solution sol;
    std::vector<double> mass(cells, 0.0);
    for (;;) {
        sol = lp.solve();
        ++lb.rounds;
        lb.pivots += sol.pivots;
        if (sol.status != optimise::lp_status::optimal) break;
        for (std::size_t j = 0; j < cells; ++j) mass[j] = sol.x[j] / col_scale[j];
        bool added = false;
        for (std::size_t i = 0; i < nf; ++i) {
            if (taken[i] >= 0) continue;
            double m0 = 0;
            for (std::size_t j = 0; j < cells; ++j) m0 += trans[i][j] * mass[j];
            if (m0 < req.m0_min[i] * (1 - 1e-9)) {
                take(i);
                added = true;
            }
        }
        if (!added) break;
    }
    lb.rows = static_cast<int>(lp.rows());
    double area = 0;
    lb.psd.resize(cells);
    for (std::size_t j = 0; j < cells; ++j) {
        area += mass[j];
        lb.psd[j] = mass[j] / (lb.freq[j + 1] - lb.freq[j]);
    }
    lb.lp_grms = std::sqrt(area);
    if (sol.status != optimise::lp_status::optimal) return lb;

    // The certificate. y_i = dual_i / m0_min_i, and phi(f) = sum_i y_i
    // trans(f / fn_i). For any PSD P that meets the requirement, with t the
    // largest phi over the band: area = integral of P >= integral of P phi / t
    // = sum_i y_i m0_i / t >= sum_i y_i m0_min_i / t = sum_i dual_i / t.
    // t is bounded from above over cells by the sum of each term's largest
    // value over the cell (max_transmissibility); cells whose bound exceeds
    // the largest phi found at a point by more than 1e-5 are halved, until
    // none does or they are 2^-30 of a grid cell.
    std::vector<double> y;
    std::vector<double> fy;
    double value = 0;
    for (std::size_t i = 0; i < nf; ++i) {
        if (taken[i] < 0) continue;
        const double d = sol.dual[static_cast<std::size_t>(taken[i])] / row_scale[i];
        if (d > 0) {
            y.push_back(d / req.m0_min[i]);
            fy.push_back(req.fn[i]);
            value += d;
        }
    }
    const auto phi = [&](double f) {
        double v = 0;
        for (std::size_t q = 0; q < y.size(); ++q) v += y[q] * transmissibility(f / fy[q], req.dam);
        return v;
    };
    const auto phi_bound = [&](double fa, double fb) {
        double v = 0;
        for (std::size_t q = 0; q < y.size(); ++q) v += y[q] * max_transmissibility(fa / fy[q], fb / fy[q], req.dam);
        return v;
    };
    struct cell {
        double fa, fb, upper;
        int depth;
    };
    std::vector<cell> open;
    double found = 0, t = 0;
    int halved = 0;
    for (std::size_t j = 0; j < cells; ++j) {
        found = std::max(found, phi(node[j]));
        open.push_back({lb.freq[j], lb.freq[j + 1], phi_bound(lb.freq[j], lb.freq[j + 1]), 0});
    }
    while (!open.empty()) {
        const cell c = open.back();
        open.pop_back();
        if (c.upper <= found * (1 + 1e-3) || c.depth >= 30 || halved >= max_certificate_cells) {
            t = std::max(t, c.upper);
            continue;
        }
        ++halved;
        const double mid = std::sqrt(c.fa * c.fb);
        found = std::max(found, phi(mid));
        open.push_back({c.fa, mid, phi_bound(c.fa, mid), c.depth + 1});
        open.push_back({mid, c.fb, phi_bound(mid, c.fb), c.depth + 1});
    }
    lb.grms = t > 0 ? std::sqrt(value / t) : 0;
    return lb;
}

int breakpoints_in_band(double fmin, double fmax)
{
    // 1 - 1e-9: the last spacing a little over the gap, so that the even
    // start meets the search's spacing constraint despite rounding.
    const double spacings = std::floor(std::log(fmax / fmin) / breakpoint_gap * (1 - 1e-9));
    if (!(spacings >= 1)) return 2;
    return spacings >= 99 ? 100 : 1 + static_cast<int>(spacings);
}

std::string profile_fault(const requirement& req, const breakpoint_psd& p, double grms, const lower_bound& bound)
{
    char text[200];
    if (p.freq.size() < 2 || p.level.size() != p.freq.size()) return "no profile of two breakpoints or more";
    for (std::size_t j = 0; j < p.freq.size(); ++j) {
        if (!(std::isfinite(p.freq[j]) && std::isfinite(p.level[j]) && p.level[j] > 0)) {
            std::snprintf(text, sizeof text, "no finite level above 0 at breakpoint %zu", j + 1);
            return text;
        }
        if (!(p.freq[j] >= req.fmin && p.freq[j] <= req.fmax)) {
            std::snprintf(text, sizeof text, "breakpoint %zu at %g Hz lies outside the band %g Hz to %g Hz", j + 1,
                          p.freq[j], req.fmin, req.fmax);
            return text;
        }
        if (j > 0 && !(p.freq[j] > p.freq[j - 1])) {
            std::snprintf(text, sizeof text, "breakpoint %zu at %g Hz does not lie above breakpoint %zu at %g Hz",
                          j + 1, p.freq[j], j, p.freq[j - 1]);
            return text;
        }
    }
    const std::vector<double> m0 = profile_m0(req, p);
    for (std::size_t i = 0; i < m0.size(); ++i) {
        if (!(std::isfinite(m0[i]) && m0[i] >= req.m0_min[i] * (1 - 1e-9))) {
            std::snprintf(text, sizeof text, "the profile does not meet the requirement at %g Hz", req.fn[i]);
            return text;
        }
    }
    // Weak duality puts the certified bound at or below the GRMS of every
    // PSD in the band that meets the requirement, this profile among them.
    if (!(std::isfinite(grms) && grms > 0 && std::isfinite(bound.grms) && bound.grms > 0 && bound.grms <= grms)) {
        std::snprintf(text, sizeof text, "the profile's %g GRMS and the lower bound's %g GRMS are not an ordered pair"
                      " of finite values above 0", grms, bound.grms);
        return text;
    }
    return {};
}

std::vector<double> profile_m0(const requirement& req, const breakpoint_psd& p)
{
    std::vector<double> m0(req.fn.size());
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        m0[i] = profile_moments(p.freq.data(), p.level.data(), p.freq.size(), req.fn[i], req.dam).m0;
    }
    return m0;
}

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

// Multiplies every level by factor and rounds it up to 4 digits; a segment
// that the rounding made steeper than the limit has its lower end raised.
void round_levels_up(breakpoint_psd& p, double factor, double max_slope)
{
    for (double& v : p.level) v = round_4_digits(v * factor, 1);
    for (int pass = 0; pass < 1000; ++pass) {
        bool moved = false;
        for (std::size_t j = 0; j + 1 < p.freq.size(); ++j) {
            if (slope_db_per_octave(p, j) > max_slope) {
                p.level[j] = round_4_digits(p.level[j] * (1 + 1e-4), 1);
                moved = true;
            } else if (slope_db_per_octave(p, j) < -max_slope) {
                p.level[j + 1] = round_4_digits(p.level[j + 1] * (1 + 1e-4), 1);
                moved = true;
            }
        }
        if (!moved) break;
    }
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

    // Reference ln PSDs at the candidate positions: the band ends and the
    // natural frequencies inside the band.
    std::vector<double> cx{x_first};
    for (double f : req.fn) {
        if (f > req.fmin * (1 + 1e-9) && f < req.fmax * (1 - 1e-9)) cx.push_back(std::log(f));
    }
    cx.push_back(x_last);
    const auto interpolate = [](const std::vector<double>& xs, const std::vector<double>& ys, double x) {
        if (x <= xs.front()) return ys.front();
        if (x >= xs.back()) return ys.back();
        const std::size_t j = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
        const double t = (x - xs[j]) / (xs[j + 1] - xs[j]);
        return (1 - t) * ys[j] + t * ys[j + 1];
    };
    std::vector<double> fn_x(nf), flat(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        // The flat level that meets natural frequency i alone: m0 of a flat unit PSD over the band.
        fn_x[i] = std::log(req.fn[i]);
        flat[i] = std::log(flat_level(req, i));
    }
    // The lower bound's PSD, its mass summed over a sixth of an octave about each candidate.
    std::vector<double> smooth(cx.size());
    {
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
    }
    std::vector<double> ref_flat(cx.size());
    for (std::size_t c = 0; c < cx.size(); ++c) ref_flat[c] = interpolate(fn_x, flat, cx[c]);

    profile_result best;
    double best_area = std::numeric_limits<double>::infinity();
    std::vector<double> previous;  // the best z of k - 1 breakpoints
    layout previous_l{};
    for (std::size_t k = 2; k <= k_max; ++k) {
        const layout l{k, x_first, x_last, req.fmin, req.fmax};
        // A start from breakpoints x and ln levels y: spaced, the slopes
        // within the limit, raised until it meets the requirement.
        std::vector<std::vector<double>> starts;
        // One and a half gaps apart, or evenly where the band holds no more:
        // (k - 1) spacings of at most the band's span keep them ascending
        // from its first end to its last.
        const double spacing = std::min(1.5 * gap, (x_last - x_first) / static_cast<double>(k - 1));
        const auto add_start = [&](std::vector<double> x, std::vector<double> y) {
            for (std::size_t j = 1; j + 1 < k; ++j) x[j] = std::max(x[j], x[j - 1] + spacing);
            for (std::size_t j = k - 1; j-- > 1;) x[j] = std::min(x[j], x[j + 1] - spacing);
            limit_slopes(y, x, 0.95 * s_max);
            std::vector<double> z(l.n());
            for (std::size_t j = 0; j < k; ++j) z[j] = y[j];
            for (std::size_t j = 1; j + 1 < k; ++j) z[l.xi(j)] = x[j];
            starts.push_back(z);
        };
        // Fits: least-squares positions or even spacing, on either reference;
        // at the first level and the last (the others start from the level
        // below).
        for (const std::vector<double>* ref : {&ref_flat, &smooth}) {
            if (k != 2 && k != k_max) break;
            for (bool even : {false, true}) {
                if (!even && k == 2) continue;
                std::vector<double> x(k), y(k);
                if (even || cx.size() < k) {
                    for (std::size_t j = 0; j < k; ++j) {
                        x[j] = x_first + (x_last - x_first) * static_cast<double>(j) / static_cast<double>(k - 1);
                    }
                } else {
                    const std::vector<std::size_t> at = fit_positions(cx, *ref, k);
                    for (std::size_t j = 0; j < k; ++j) x[j] = cx[at[j]];
                }
                for (std::size_t j = 0; j < k; ++j) y[j] = interpolate(cx, *ref, x[j]);
                add_start(x, y);
            }
        }
        // Continuation: the best profile of k - 1 breakpoints with one more
        // in the middle (ln f) of a segment: of the 6 of largest area at the
        // last level, of the 3 of largest area at the levels between, which
        // only seed the next (so that 20 breakpoints cost seconds, not
        // minutes).
        if (!previous.empty() && previous_l.k + 1 == k) {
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
                add_start(x, y);
            }
        }
        const optimise::nlp_problem nlp = level_problem(req, l, s_max, gap, ln_min);
        std::vector<optimise::nlp_result> runs(starts.size());
        optimise::nlp_options options;
        if (k < k_max) options.max_steps = 20;
        // At the last level every start first takes a few steps; the ones
        // of least area then go on to the end. Starts that converge to
        // one optimum are far apart in area within those steps, so the
        // finish is spent on the few that may win.
        if (k == k_max && starts.size() > finishers) options.max_steps = first_steps;
        parallel::for_each(search.pool, starts.size(),
                           [&](std::size_t q) { runs[q] = optimise::minimise_sqp(nlp, starts[q], options); });
        if (k == k_max && starts.size() > finishers) {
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
    const std::size_t k = best.profile.freq.size();

    // The written profile: frequencies to 4 digits (the ends inside the band),
    // raised to meet the requirement again, levels rounded up.
    breakpoint_psd& p = best.profile;
    for (std::size_t j = 0; j < k; ++j) p.freq[j] = round_4_digits(p.freq[j], j == 0 ? 1 : j + 1 == k ? -1 : 0);
    scale_to_meet(req, p);
    round_levels_up(p, 1, search.max_slope);
    best.grms = psd_grms(p);
    return best;
}

simulate::record_plan test_record(const requirement& req)
{
    return simulate::plan_record(req.duration, req.fn.front(), std::max(req.fn.back(), req.fmax), req.dam);
}

simulator room_simulator(const requirement& req, const simulate::record_plan& plan, std::uint64_t seed, parallel::pool* pool,
                         simulation_progress progress)
{
    return [plan, seed, pool, duration = req.duration, dam = req.dam, progress = std::move(progress)](
               const breakpoint_psd& bp, const std::vector<double>& fn, std::uint64_t first_test, int tests) {
        simulate::simulation_options so;
        so.tests = tests;
        so.duration = duration;
        so.seed = seed;
        so.zeta = dam;
        so.pool = pool;
        so.first_test = first_test;
        simulate::progress_function told;
        if (progress) told = [&progress, tests](int done) { progress(done, tests); };
        return simulate::simulate_tests({bp.freq, bp.level}, plan, fn, so, told).peaks;
    };
}

std::vector<std::size_t> binding(const requirement& req, const breakpoint_psd& p)
{
    const std::vector<double> m0 = profile_m0(req, p);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        const double target = req.factor[i] * std::sqrt(req.m0_min[i]);
        if (reach_probability(target, m0[i], req.fn[i], req.dam, req.duration) < req.reach + 0.02) out.push_back(i);
    }
    return out;
}

namespace {

// The binding natural frequencies of p, their indices to `at`.
std::vector<double> binding_fn(const requirement& req, const breakpoint_psd& p, std::vector<std::size_t>& at)
{
    at = binding(req, p);
    std::vector<double> fn;
    for (std::size_t i : at) fn.push_back(req.fn[i]);
    return fn;
}

// The model's error is smooth in frequency (it follows fn T, the damping and
// the shape of the response), so a correction found by simulation at some
// natural frequencies holds near them too: the targets never simulated take
// the ratio of corrected to model m0 of the simulated ones, interpolated in
// ln f between them and held beyond them. Without it, a region where the
// model is safe would be lowered a few frequencies at a time, each round
// uncovering new binding ones at the model's targets.
void spread_corrections(requirement& req, const std::vector<bool>& measured)
{
    if (std::find(measured.begin(), measured.end(), true) == measured.end()) return;
    const std::size_t nf = req.fn.size();
    std::vector<double> ln_g(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        const double model = req.srs[i] / req.factor[i];
        ln_g[i] = std::log(req.m0_min[i] / (model * model));
    }
    std::size_t below = nf;  // the last measured frequency below i, nf if none
    for (std::size_t i = 0; i < nf; ++i) {
        if (measured[i]) {
            below = i;
            continue;
        }
        std::size_t above = i + 1;
        while (above < nf && !measured[above]) ++above;
        double g = 0;
        if (below == nf) {
            g = ln_g[above];
        } else if (above == nf) {
            g = ln_g[below];
        } else {
            const double t = std::log(req.fn[i] / req.fn[below]) / std::log(req.fn[above] / req.fn[below]);
            g = ln_g[below] + t * (ln_g[above] - ln_g[below]);
        }
        const double model = req.srs[i] / req.factor[i];
        req.m0_min[i] = model * model * std::exp(g);
    }
}

}  // namespace

target_moves correct_by_simulation(requirement& req, const profile_search& search, lower_bound& bound,
                                   profile_result& best, const simulator& sim, int tests, int rounds)
{
    target_moves moves;
    // A target is left alone where P to P plus one binomial standard
    // deviation of the tests reached the SRS; short by more than one test of
    // P, it is raised, beyond the deviation, lowered.
    const double sd = std::sqrt(req.reach * (1 - req.reach) / tests);
    const double one_test = 1.0 / tests;
    // A response this far above its target is held there by the profile's
    // shape, not by the target (the written levels' rounding up adds 1e-4);
    // and a target lowered by less than this share of it moves the profile
    // by no more than the tests can tell: such lowerings alone call for no
    // new profile, the correction has settled.
    const double held_above = 1e-3;
    std::vector<bool> measured(req.fn.size(), false);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::size_t> at;
        const std::vector<double> fn = binding_fn(req, best.profile, at);
        if (fn.empty()) break;
        const std::vector<double> peaks = sim(best.profile, fn, 0, tests);
        ++moves.rounds;
        const std::vector<double> m0 = profile_m0(req, best.profile);
        // The peaks of a test scale with the profile's RMS: the m0 at which
        // the level reached in a share p of these tests (their quantile
        // 1 - p) would be the SRS is the profile's own m0 times the square of
        // the ratio. Set from the profile's response, not from the target, so
        // that a frequency whose response the profile's shape holds above its
        // target lands in one move. A moved target aims at the middle of the
        // band left alone, p = P plus half a deviation, so that the small
        // changes of the profile's shape from round to round do not carry it
        // out again.
        std::vector<std::pair<std::size_t, double>> raise, lower, just_raise;
        double short_most = 1;
        bool at_target = false;  // a target lowered by more than held_above that the profile meets, not exceeds
        for (std::size_t q = 0; q < at.size(); ++q) {
            const std::vector<double> sorted = simulate::sorted_peaks(peaks, fn.size(), q);
            const std::size_t i = at[q];
            const auto m0_needed = [&](double p) {
                const double ratio = req.srs[i] / simulate::sorted_quantile(sorted, std::max(0.0, 1 - p));
                return m0[i] * ratio * ratio;
            };
            const double fraction = simulate::fraction_reaching(sorted, req.srs[i]);
            if (fraction < req.reach - one_test) {
                raise.push_back({i, m0_needed(req.reach + sd / 2)});
                just_raise.push_back({i, m0_needed(req.reach)});
                short_most = std::max(short_most, just_raise.back().second / m0[i]);
            } else if (fraction > req.reach + sd) {
                lower.push_back({i, m0_needed(req.reach + sd / 2)});
                // Where the profile's shape holds the response above the
                // target, lowering the target lowers nothing.
                at_target = at_target || (m0[i] <= req.m0_min[i] * (1 + held_above) &&
                                          lower.back().second < req.m0_min[i] * (1 - held_above));
            }
        }
        if (raise.empty() && !at_target) {
            // The profile stays as the tests found it; the targets that its
            // shape exceeds come down to what the tests need, so that they
            // no longer count as binding.
            for (const auto& [i, m0_needed] : lower) req.m0_min[i] = m0_needed;
            moves.lowered += static_cast<int>(lower.size());
            if (!lower.empty()) bound = grms_lower_bound(req);
            break;
        }
        if (round + 1 == rounds) {
            // No round left to simulate a new profile: this one is raised as
            // a whole until the tests just simulated reach the SRS in a share
            // P at every binding frequency (their peaks scale exactly with
            // the RMS), and the last lowerings are dropped. So the profile
            // returned is always one that the tests have checked. The raised
            // targets (to just P) are kept, so that the requirement, its
            // bound and the binding frequencies are those of this profile.
            if (short_most > 1) {
                for (const auto& [i, m0_needed] : just_raise) req.m0_min[i] = m0_needed;
                moves.raised += static_cast<int>(raise.size());
                bound = grms_lower_bound(req);
                round_levels_up(best.profile, short_most, search.max_slope);
                best.grms = psd_grms(best.profile);
                moves.whole_raise = short_most;
            }
            break;
        }
        for (const auto& [i, m0_needed] : raise) req.m0_min[i] = m0_needed;
        for (const auto& [i, m0_needed] : lower) req.m0_min[i] = m0_needed;
        moves.raised += static_cast<int>(raise.size());
        moves.lowered += static_cast<int>(lower.size());
        for (std::size_t i : at) measured[i] = true;
        spread_corrections(req, measured);
        bound = grms_lower_bound(req);
        best = best_profile(req, search, bound);
    }
    return moves;
}

std::vector<simulated_reach> check_by_simulation(const requirement& req, const breakpoint_psd& p,
                                                 const simulator& sim, std::uint64_t first_test, int tests)
{
    std::vector<std::size_t> at;
    const std::vector<double> fn = binding_fn(req, p, at);
    std::vector<simulated_reach> out;
    if (fn.empty()) return out;
    const std::vector<double> peaks = sim(p, fn, first_test, tests);
    const std::vector<double> m0 = profile_m0(req, p);
    for (std::size_t q = 0; q < at.size(); ++q) {
        const std::size_t i = at[q];
        out.push_back({fn[q], req.srs[i], reach_probability(req.srs[i], m0[i], fn[q], req.dam, req.duration),
                       simulate::fraction_reaching(simulate::sorted_peaks(peaks, fn.size(), q), req.srs[i])});
    }
    return out;
}

}  // namespace qv::profile
