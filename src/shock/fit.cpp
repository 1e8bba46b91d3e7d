// The fit of the wavelet amplitudes.
//
// Every oscillator's response is linear in the amplitudes A_k:
// y_j(t) = sum_k A_k r_jk(t), r_jk the response of oscillator j to wavelet k
// of unit amplitude. Its SRS value is the largest |y_j| over the history and
// the residual; where that peak is a single one, its derivative in A_k is
// r_jk at the peak's time (the time itself moves, but the peak is flat
// there). So a step takes, for each oscillator, its `peaks` largest response
// peaks (times t_jp, signs s_jp) from the recursion at the history's rate,
// and asks the linear programme
//
//     minimise e  subject to
//         c_j s_jp r_j(t_jp) . A <= S_j (1 + e)   every peak p of every j,
//         c_j s_jq r_j(t_jq) . A >= S_j (1 - e)   the largest peak q of j,
//         |A_k - A0_k| <= D_k                    the trust region,
//
// S_j the target and c_j the ratio of the filter bank's SRS to the model's
// value of the largest peak (the bank runs the oscillator faster and between
// samples; the model is the continuous oscillator). Holding every large peak
// below the target, not the largest alone, keeps a step from trading one
// peak for its neighbour, where plain ratio updates stall. The step is kept
// when the bank's SRS of the new history is closer to the target at its
// worst point, and the trust region then widens; else it narrows and the
// programme is solved again.
//
// r_jk comes in closed form. The wavelet is the real part of
// A/2 (e^(i a u) - e^(i b u)) on [0, U] (see wavelet.cpp). For an input
// e^(i l u) from u = 0 the relative motion is z = D e^(i l u) + al e^(p1 u) +
// be e^(p2 u), D = -1 / (w^2 - l^2 + 2 i zeta w l), p1,2 = -zeta w +- i wd,
// al and be set z(0) = z'(0) = 0; the absolute acceleration is
// -(2 zeta w z' + w^2 z). After U the input stops: the response is that of
// the unending input less the same shifted by U and times e^(i l U), in which
// the forced terms cancel and the free ones remain.
#include "shock/fit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>

#include "optimise/lp.h"
#include "response/history.h"
#include "response/response.h"

namespace qv::shock {

namespace {

using cplx = std::complex<double>;
constexpr double two_pi = 2 * std::numbers::pi;

// Response of the oscillator (w, zeta) to the input e^(i l u) on [0, U], at u > 0.
cplx exp_response(double om, double zeta, double l, double big_u, double u)
{
    const double zw = zeta * om;
    const double wd = om * std::sqrt(1 - zeta * zeta);
    const cplx p1(-zw, wd), p2(-zw, -wd);
    const cplx il(0, l);
    const cplx d = -1.0 / cplx(om * om - l * l, 2 * zw * l);
    const cplx al = d * (p2 - il) / (p1 - p2);
    const cplx be = -d - al;
    const auto gain = [&](cplx s) { return -2 * zw * s - om * om; };
    if (u <= big_u) return d * gain(il) * std::exp(il * u) + al * gain(p1) * std::exp(p1 * u) + be * gain(p2) * std::exp(p2 * u);
    const cplx shift = std::exp(il * big_u);
    return al * gain(p1) * (std::exp(p1 * u) - shift * std::exp(p1 * (u - big_u))) +
           be * gain(p2) * (std::exp(p2 * u) - shift * std::exp(p2 * (u - big_u)));
}

// The samples of one wavelet of unit amplitude: from index `first` on.
struct unit_samples {
    std::size_t first = 0;
    std::vector<double> s;
};

unit_samples sample_unit(wavelet w, double fs)
{
    w.amp = 1;
    unit_samples u;
    u.first = static_cast<std::size_t>(std::max(0.0, std::ceil(w.delay * fs)));
    const double end = w.delay + wavelet_span(w);
    for (std::size_t i = u.first;; ++i) {
        const double t = static_cast<double>(i) / fs;
        if (t > end) break;
        u.s.push_back(wavelet_accel(w, t));
    }
    return u;
}

void assemble(std::span<const unit_samples> units, std::span<const double> amp, std::vector<double>& x)
{
    std::fill(x.begin(), x.end(), 0.0);
    for (std::size_t k = 0; k < units.size(); ++k) {
        const unit_samples& u = units[k];
        for (std::size_t i = 0; i < u.s.size() && u.first + i < x.size(); ++i) x[u.first + i] += amp[k] * u.s[i];
    }
}

// A response peak: its time (s) and sign.
struct peak_at {
    double t = 0;
    double sign = 1;
    double size = 0;
};

// The `count` largest local peaks of |y| (y sampled at fs), largest first,
// their times refined by the parabola through three samples.
void largest_peaks(std::span<const double> y, double fs, std::size_t count, std::vector<peak_at>& out)
{
    out.clear();
    // Below the smallest peak kept once `count` are: no candidate (the test
    // that passes over most samples, first).
    double floor = -1;
    for (std::size_t i = 1; i + 1 < y.size(); ++i) {
        const double m = std::fabs(y[i]);
        if (!(m > floor)) continue;
        if (!(m >= std::fabs(y[i - 1]) && m > std::fabs(y[i + 1]))) continue;
        const double s = y[i] < 0 ? -1 : 1;
        const double ym = s * y[i - 1], y0 = s * y[i], yp = s * y[i + 1];
        const double curve = ym - 2 * y0 + yp;
        const double shift = curve < 0 ? std::clamp(0.5 * (ym - yp) / curve, -0.5, 0.5) : 0;
        peak_at p{(static_cast<double>(i) + shift) / fs, s, m};
        auto pos = std::upper_bound(out.begin(), out.end(), p, [](const peak_at& a, const peak_at& b) { return a.size > b.size; });
        out.insert(pos, p);
        if (out.size() > count) out.pop_back();
        if (out.size() == count) floor = out.back().size;
    }
    if (out.empty()) {
        // A response without an inner peak (a history of zeros): its largest sample.
        std::size_t i = 0;
        for (std::size_t k = 1; k < y.size(); ++k) {
            if (std::fabs(y[k]) > std::fabs(y[i])) i = k;
        }
        out.push_back({static_cast<double>(i) / fs, y.empty() || y[i] >= 0 ? 1.0 : -1.0, y.empty() ? 0 : std::fabs(y[i])});
    }
}

}  // namespace

double round_bits(double v, int bits)
{
    if (!std::isfinite(v) || v == 0) return v;
    int e = 0;
    const double m = std::frexp(v, &e);  // v = m 2^e, 0.5 <= |m| < 1
    return std::ldexp(std::round(std::ldexp(m, bits)), e - bits);
}

std::size_t history_length(std::span<const wavelet> ws, double fs)
{
    return static_cast<std::size_t>(std::ceil(layout_span(ws) * fs)) + 1;
}

std::vector<double> history_srs(std::span<const double> a, double fs, std::span<const double> fn, double zeta,
                                parallel::pool* pool)
{
    response::bank_options bank;
    bank.zeta = zeta;
    bank.residual = -1;
    bank.pool = pool;
    bank.track = response::peak_track::maximax;
    const std::vector<response::peak_pair> peaks = response::shock_response(a, fs, fn, bank);
    std::vector<double> srs(peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) srs[i] = peaks[i].maximax();
    return srs;
}

double worst_db(std::span<const double> srs, std::span<const double> target, std::size_t* at)
{
    double worst = 0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < srs.size() && i < target.size(); ++i) {
        // The ratio where it is a normal double; else the logarithms apart,
        // for a ratio beyond the range (an SRS of 1 G on a target of 1e-320
        // G is 6400 dB, not an infinite deviation).
        const double ratio = srs[i] / target[i];
        const double db = std::isnormal(ratio) ? 20 * std::log10(ratio)
                                               : 20 * (std::log10(srs[i]) - std::log10(target[i]));
        if (!(std::fabs(db) <= std::fabs(worst))) {
            worst = db;
            where = i;
        }
    }
    if (at != nullptr) *at = where;
    return worst;
}

double wavelet_response(const wavelet& w, double fn, double zeta, double t)
{
    const double u = t - w.delay;
    if (!(u > 0)) return 0;
    const double om = two_pi * fn;
    const double big = two_pi * w.f;
    const double a = big - big / w.n_half, b = big + big / w.n_half;
    const double span = wavelet_span(w);
    return w.amp / 2 * (exp_response(om, zeta, a, span, u) - exp_response(om, zeta, b, span, u)).real();
}

namespace {

// The motion of a history at its samples: acceleration (G), velocity (m/s),
// displacement (m), for the limits and the minimisation.
enum motion_kind { motion_accel = 0, motion_velocity = 1, motion_displacement = 2 };

// The unit samples of a wavelet's velocity and displacement, over the same
// samples as its acceleration (with odd half-cycles both are 0 after it).
void sample_unit_motion(const wavelet& w, double fs, const unit_samples& u, unit_samples& v, unit_samples& d)
{
    v.first = d.first = u.first;
    v.s.resize(u.s.size());
    d.s.resize(u.s.size());
    for (std::size_t i = 0; i < u.s.size(); ++i) {
        const double t = static_cast<double>(u.first + i) / fs;
        v.s[i] = wavelet_velocity(w, t);
        d.s[i] = wavelet_displacement(w, t);
    }
}

// How good a candidate is, compared in order: the SRS outside the band (dB),
// the largest excess over a limit (a share), then the objective (the worst
// deviation in dB, or the minimised peak).
struct merit {
    double outside = 0;
    double excess = 0;
    double objective = 0;
};

bool better(const merit& a, const merit& b)
{
    constexpr double tie = 1e-9;
    if (a.outside < b.outside - tie) return true;
    if (a.outside > b.outside + tie) return false;
    if (a.excess < b.excess - tie) return true;
    if (a.excess > b.excess + tie) return false;
    return a.objective < b.objective * (1 - 1e-12);
}

}  // namespace

response_terms make_terms(const wavelet& w, double fn, double zeta)
{
    // y(u) = Re sum_l s_l amp/2 [dy_l e^(i l u) + ay_l e^(p1 u) + by_l e^(p2 u)] on [0, U],
    // s_a = 1, s_b = -1; after U the free terms less the same shifted by U
    // and times e^(i l U). e^(p2 u) is the conjugate of e^(p1 u).
    response_terms c;
    const double om = two_pi * fn;
    c.zw = zeta * om;
    c.wd = om * std::sqrt(1 - zeta * zeta);
    c.delay = w.delay;
    c.span = wavelet_span(w);
    const double big = two_pi * w.f;
    c.lambda[0] = big - big / w.n_half;
    c.lambda[1] = big + big / w.n_half;
    const cplx p1(-c.zw, c.wd), p2(-c.zw, -c.wd);
    const auto gain = [&](cplx s) { return -2 * c.zw * s - om * om; };
    cplx ay_sum(0, 0), by_sum(0, 0), ay_shift(0, 0), by_shift(0, 0);
    for (int l = 0; l < 2; ++l) {
        const double lam = c.lambda[l];
        const double sign = (l == 0 ? 1.0 : -1.0) * w.amp / 2;
        const cplx il(0, lam);
        const cplx d = -1.0 / cplx(om * om - lam * lam, 2 * c.zw * lam);
        const cplx al = d * (p2 - il) / (p1 - p2);
        const cplx be = -d - al;
        const cplx dy = sign * d * gain(il), ay = sign * al * gain(p1), by = sign * be * gain(p2);
        const cplx shift = std::exp(il * c.span);
        c.re_forced[l] = dy.real();
        c.im_forced[l] = dy.imag();
        ay_sum += ay;
        by_sum += by;
        ay_shift += ay * shift;
        by_shift += by * shift;
    }
    // After the end U: ay_sum e^(p1 u) - ay_shift e^(p1 (u - U)) =
    // (ay_sum e^(p1 U) - ay_shift) e^(p1 (u - U)), the free vibration from the
    // state at the end (of the size of the response: no overflow where
    // e^(zeta w U) is large), one exponential a value instead of two.
    const cplx e_end = std::exp(p1 * c.span);
    const cplx free[2] = {ay_sum, by_sum};
    const cplx after[2] = {ay_sum * e_end - ay_shift, by_sum * std::conj(e_end) - by_shift};
    for (int q = 0; q < 2; ++q) {
        c.re_free[q] = free[q].real();
        c.im_free[q] = free[q].imag();
        c.re_after[q] = after[q].real();
        c.im_after[q] = after[q].imag();
    }
    return c;
}

double eval_terms(const response_terms& c, double t)
{
    const double u = t - c.delay;
    if (!(u > 0)) return 0;
    // e^(p1 u) = e^(-zw u) (cos wd u + i sin wd u); Re(z e^(p1 u)) + Re(z' conj(e^(p1 u))).
    const auto free_part = [&](double v, const double* re, const double* im) {
        const double e = std::exp(-c.zw * v), cs = std::cos(c.wd * v) * e, sn = std::sin(c.wd * v) * e;
        return (re[0] * cs - im[0] * sn) + (re[1] * cs + im[1] * sn);
    };
    if (u <= c.span) {
        double y = free_part(u, c.re_free, c.im_free);
        for (int l = 0; l < 2; ++l) y += c.re_forced[l] * std::cos(c.lambda[l] * u) - c.im_forced[l] * std::sin(c.lambda[l] * u);
        return y;
    }
    return free_part(u - c.span, c.re_after, c.im_after);
}

namespace {

// Unknowns of a step's linear programme after the nk changes of amplitude:
// e (the SRS's deviation), u (the excess over the limits), p (the minimised
// peak over its present value).
constexpr std::size_t iv_e = 0, iv_u = 1, iv_p = 2, extra_unknowns = 3;

// A row of the programme not yet in its tableau.
constexpr std::size_t absent = static_cast<std::size_t>(-1);

// One record of the fit, from its start to its last step: the samples of the
// unit wavelets, the amplitudes and their SRS, and the rows of the step.
struct fit_state {
    fit_state(const fit_options& o, std::span<const double> f, std::span<const double> t) : opt(o), fn(f), target(t) {}
    const fit_options& opt;
    std::span<const double> fn, target;
    std::size_t nk = 0;
    double fs = 0;
    std::vector<wavelet> unit_ws;                 // amplitude 1
    std::vector<unit_samples> units[3];           // per motion_kind
    double limit[3] = {0, 0, 0};                  // per motion_kind, 0 for none
    int minimised = -1;                           // a motion_kind, or -1
    bool constrained = false;                     // limits or a minimisation
    std::vector<double> amp, scale;               // the amplitudes, the starting ones' sizes
    std::vector<double> x, motion;                // the history and a motion of amp
    std::vector<response_terms> terms;            // [j * nk + k]: oscillator j, wavelet k
    std::vector<double> srs;                      // the bank's SRS of amp
    double err = 0;                               // its worst deviation (dB)
    bool phase_two = false;                       // limits and minimisation, after the free fit
    merit now;
    bool x_is_now = true;                         // x holds the history of amp
    double radius = 0.5;                          // of the trust region, a share of each amplitude
    // The recursion at the history's rate over the history and a residual of
    // one period of the lowest natural frequency, as the bank's.
    std::vector<double> padded;
    std::vector<response::sdof_coeffs> coeffs;
    std::vector<double> y;
    std::size_t np = 0;
    std::vector<peak_at> peaks;
    std::vector<double> model;     // rows of nk: c_j s_jp r_j(t_jp) / S_j
    std::vector<std::size_t> top;  // row of the largest peak of each j
    std::vector<std::size_t> owner;
    // Rows of the motion: the samples of its largest peaks, per unit
    // amplitude and divided by the limit (or by the present peak, for the
    // minimised motion), with the kind.
    std::vector<double> motion_rows;
    std::vector<int> motion_kind_of;
    std::vector<double> trial;
};

// Oscillators of one call of the recursion.
constexpr std::size_t block = 4;

// The unit samples of every wavelet's acceleration (with limits or a
// minimisation, its velocity and displacement too).
void sample_units(fit_state& s, const std::vector<wavelet>& ws)
{
    s.unit_ws = ws;
    for (wavelet& w : s.unit_ws) {
        w.amp = 1;
        s.units[motion_accel].push_back(sample_unit(w, s.fs));
        if (s.constrained) {
            s.units[motion_velocity].emplace_back();
            s.units[motion_displacement].emplace_back();
            sample_unit_motion(w, s.fs, s.units[motion_accel].back(), s.units[motion_velocity].back(),
                               s.units[motion_displacement].back());
        }
    }
}

// The start: each amplitude from its wavelet's own peak response at its
// own frequency, on 32 points a cycle over the wavelet and a cycle after
// (within 1 - cos(pi/32) = 0.5 % of the peak between them: a start), the
// signs alternating along the grid. Each wavelet moves the table to one
// side, by about A g / (2 a^2) (see wavelet.cpp), and the broad low
// wavelets overlap: with alternating signs their displacements cancel in
// part (on the shaker-sized target 2.5 mm instead of 6.3 mm at 3
// half-cycles), for the same SRS.
void start_amplitudes(fit_state& s)
{
    s.amp.assign(s.nk, 0.0);
    s.scale.assign(s.nk, 0.0);
    for (std::size_t k = 0; k < s.nk; ++k) {
        const wavelet& w = s.unit_ws[k];
        const double end = w.delay + wavelet_span(w) + 1 / w.f;
        double gain = 0;
        const response_terms own = make_terms(w, s.fn[k], s.opt.zeta);
        for (double t = w.delay; t <= end; t += 1 / (32 * w.f)) gain = std::max(gain, std::fabs(eval_terms(own, t)));
        s.scale[k] = s.target[k] / gain;
        s.amp[k] = k % 2 == 1 ? -s.scale[k] : s.scale[k];
    }
}

// The bank's SRS of the amplitudes a as the fit sees it, the history left in
// x: rounded to 17 significant bits (within 8e-6 relative, 7e-5 dB, far below
// the tolerance). The bank's paths differ by the rounding their recursion
// carries, within 1e-12 relative on these grids (see
// response/filter_bank.cpp), and every amplitude and decision of the fit
// follows from these values: rounded, they are the same bits on every path
// and thread count, and so is the history, but where a value falls within
// 1e-12 of a boundary of the rounding (about one value in 10^7: a few runs in
// 10^4).
std::vector<double> srs_of(fit_state& s, std::span<const double> a)
{
    assemble(s.units[motion_accel], a, s.x);
    std::vector<double> srs_now = history_srs(s.x, s.fs, s.fn, s.opt.zeta, s.opt.pool);
    for (double& v : srs_now) v = round_bits(v, 17);
    return srs_now;
}

// The peak of a motion of the amplitudes a, the motion left in `motion`.
double motion_peak(fit_state& s, int kind, std::span<const double> a)
{
    assemble(s.units[kind], a, s.motion);
    double peak = 0;
    for (double m : s.motion) peak = std::max(peak, std::fabs(m));
    return peak;
}

// The merit of the amplitudes a of worst deviation `worst` (dB): in the free
// fit its size alone.
merit merit_of(fit_state& s, std::span<const double> a, double worst)
{
    merit m;
    if (!s.phase_two) {
        m.objective = std::fabs(worst);
        return m;
    }
    m.outside = std::max(0.0, std::fabs(worst) - s.opt.band_db);
    for (int q = 0; q < 3; ++q) {
        if (s.limit[q] > 0) m.excess = std::max(m.excess, motion_peak(s, q, a) / s.limit[q] - 1);
    }
    m.objective = s.minimised >= 0 ? motion_peak(s, s.minimised, a) : std::fabs(worst);
    return m;
}

// The terms of every pair of oscillator and wavelet, for the model rows.
void pair_terms(fit_state& s)
{
    s.terms.resize(s.nk * s.nk);
    for (std::size_t j = 0; j < s.nk; ++j) {
        for (std::size_t k = 0; k < s.nk; ++k) s.terms[j * s.nk + k] = make_terms(s.unit_ws[k], s.fn[j], s.opt.zeta);
    }
}

// The first SRS, then (in the free fit) three ratio corrections of the
// amplitudes, each to the target over the SRS.
void ratio_corrections(fit_state& s)
{
    s.srs = srs_of(s, s.amp);
    for (int pass = 0; pass < (s.opt.warm ? 0 : 3); ++pass) {
        for (std::size_t k = 0; k < s.nk; ++k) s.amp[k] *= s.target[k] / s.srs[k];
        s.srs = srs_of(s, s.amp);
    }
    s.err = worst_db(s.srs, s.target);
}

// The recursion's coefficients and buffers for the model rows.
void prepare_recursion(fit_state& s, std::size_t n)
{
    const std::size_t residual = static_cast<std::size_t>(std::ceil(s.fs / s.fn[0]));
    s.padded.assign(n + residual, 0.0);
    for (double f : s.fn) s.coeffs.push_back(response::ramp_invariant(f, s.opt.zeta, 1 / s.fs));
    s.y.assign(block * s.padded.size(), 0.0);
    s.np = static_cast<std::size_t>(std::max(1, s.opt.peaks));
}

// The model rows of oscillator j, of response yj to the present history: its
// largest peaks, and its own (the largest while its own wavelet drives it),
// each row calibrated by the bank's SRS over the model's largest value.
void oscillator_rows(fit_state& s, std::size_t j, std::span<const double> yj)
{
    const std::size_t nk = s.nk;
    largest_peaks(yj, s.fs, s.np, s.peaks);
    // The oscillator's own peak: the largest while its own wavelet
    // drives it (and a cycle after), which that wavelet's
    // amplitude raises or lowers more than any other's.
    const wavelet& wj = s.unit_ws[j];
    const auto i0 = static_cast<std::size_t>(std::ceil(wj.delay * s.fs));
    const auto i1 = std::min(yj.size(), static_cast<std::size_t>((wj.delay + wavelet_span(wj) + 1 / wj.f) * s.fs) + 1);
    std::vector<peak_at> own;
    if (i1 > i0 + 2) largest_peaks(yj.subspan(i0, i1 - i0), s.fs, 1, own);
    std::size_t own_at = 0;
    if (!own.empty()) {
        own[0].t += static_cast<double>(i0) / s.fs;
        bool known = false;
        for (std::size_t q = 0; q < s.peaks.size(); ++q) {
            if (std::fabs(s.peaks[q].t - own[0].t) < 0.5 / s.fs) {
                known = true;
                own_at = q;
            }
        }
        if (!known && own[0].size >= s.opt.row_floor * s.peaks[0].size) {
            own_at = s.peaks.size();
            s.peaks.push_back(own[0]);
        }
    }
    double best = 0;
    const std::size_t first_row = s.owner.size();
    for (std::size_t q = 0; q < s.peaks.size(); ++q) {
        const peak_at& p = s.peaks[q];
        // A peak well below the largest cannot reach the target
        // within one step's trust region.
        if (p.size < s.opt.row_floor * s.peaks[0].size) continue;
        double v = 0;
        for (std::size_t k = 0; k < nk; ++k) {
            const double r = p.sign * eval_terms(s.terms[j * nk + k], p.t);
            s.model.push_back(r);
            v += r * s.amp[k];
        }
        if (v > best) best = v;
        if (q == own_at) s.top[j] = s.owner.size();
        s.owner.push_back(j);
    }
    const double cal = best > 0 ? s.srs[j] / best : 1;
    for (std::size_t row = first_row; row < s.owner.size(); ++row) {
        for (std::size_t k = 0; k < nk; ++k) s.model[row * nk + k] *= cal / s.target[j];
    }
}

// The model rows of every oscillator, from the recursion over the present
// history, `block` oscillators a call.
void model_rows(fit_state& s)
{
    // The history of the present amplitudes: in x after an accepted
    // trial, else assembled again (a rejected trial left its own there).
    if (!s.x_is_now) assemble(s.units[motion_accel], s.amp, s.x);
    std::copy(s.x.begin(), s.x.end(), s.padded.begin());
    s.model.clear();
    s.top.assign(s.nk, 0);
    s.owner.clear();
    for (std::size_t j0 = 0; j0 < s.nk; j0 += block) {
        const std::size_t m = std::min(block, s.nk - j0);
        response::response_history(std::span(s.coeffs).subspan(j0, m), s.padded, std::span(s.y).first(m * s.padded.size()));
        for (std::size_t l = 0; l < m; ++l) {
            oscillator_rows(s, j0 + l, std::span<const double>(s.y).subspan(l * s.padded.size(), s.padded.size()));
        }
    }
}

// The rows of the limited and the minimised motions (after the free fit).
void motion_model_rows(fit_state& s)
{
    s.motion_rows.clear();
    s.motion_kind_of.clear();
    if (!s.phase_two) return;
    for (int q = 0; q < 3; ++q) {
        if (!(s.limit[q] > 0) && q != s.minimised) continue;
        assemble(s.units[q], s.amp, s.motion);
        // The largest peaks of |motion| (samples, not refined: the
        // limits hold at the samples written).
        std::vector<peak_at> mp;
        largest_peaks(s.motion, 1, static_cast<std::size_t>(s.opt.motion_peaks), mp);
        double present = 0;
        for (double m : s.motion) present = std::max(present, std::fabs(m));
        for (int use = 0; use < 2; ++use) {
            const double by = use == 0 ? s.limit[q] : present;
            if (use == 0 && !(s.limit[q] > 0)) continue;
            if (use == 1 && q != s.minimised) continue;
            if (!(by > 0)) continue;
            for (const peak_at& p : mp) {
                const auto i = static_cast<std::size_t>(std::llround(p.t));
                for (std::size_t k = 0; k < s.nk; ++k) {
                    const unit_samples& u = s.units[q][k];
                    const double v = i >= u.first && i - u.first < u.s.size() ? u.s[i - u.first] : 0;
                    s.motion_rows.push_back(p.sign * v / by);
                }
                s.motion_kind_of.push_back(use == 0 ? q : 3 + q);
            }
        }
    }
}

// A step's linear programme: rows g x <= h over the unknowns x, costs c.
struct programme {
    std::size_t nv = 0, rows = 0;
    std::vector<double> g, h, c;
    std::vector<double> lo, width;  // of each amplitude in the trust region
};

// The band as a bound on e, row r of the programme (after the free fit): 1 -
// 10^(-0.8 band/20) below the target (and as much above it, inside +band): a
// fifth of the band kept for what the linear model misses (the peaks move
// between samples and trade places); or the present deviation where the free
// fit is outside the band.
void band_row(const fit_state& s, programme& pr, std::size_t r)
{
    const std::size_t nv = pr.nv, e = s.nk + iv_e;
    const double band = 1 - std::pow(10.0, -0.8 * s.opt.band_db / 20);
    pr.g[r * nv + e] = 1;
    pr.h[r] = std::max(band, 1 - std::pow(10.0, -std::fabs(s.err) / 20) + 1e-6);
}

// The costs: the deviation e in the free fit; after it the limits first (u
// at a weight of 100), then the minimised peak, or the deviation where
// nothing is minimised.
void programme_costs(const fit_state& s, programme& pr)
{
    const std::size_t e = s.nk + iv_e, u = s.nk + iv_u, p = s.nk + iv_p;
    pr.c.assign(pr.nv, 0.0);
    pr.c[e] = 1;
    if (!s.phase_two) return;
    pr.c[u] = 100;
    if (s.minimised >= 0) {
        pr.c[e] = 0.01;
        pr.c[p] = 1;
    }
}

// The programme of the present rows within the present trust region.
void build_programme(const fit_state& s, programme& pr)
{
    const std::size_t nk = s.nk;
    // Unknowns: d_k = (A_k - L_k) / scale_k, then e, u and p.
    const std::size_t e = nk + iv_e, u = nk + iv_u, p = nk + iv_p, nv = nk + extra_unknowns;
    const std::size_t n_motion = s.motion_kind_of.size();
    const std::size_t rows = s.owner.size() + nk + nk + n_motion + (s.phase_two ? 1 : 0);
    pr.nv = nv;
    pr.rows = rows;
    std::vector<double>& g = pr.g;
    std::vector<double>& h = pr.h;
    g.assign(rows * nv, 0.0);
    h.assign(rows, 0.0);
    pr.lo.assign(nk, 0.0);
    pr.width.assign(nk, 0.0);
    for (std::size_t k = 0; k < nk; ++k) {
        const double d = s.radius * std::max(std::fabs(s.amp[k]), 0.1 * s.scale[k]);
        pr.lo[k] = s.amp[k] - d;
        pr.width[k] = 2 * d;
    }
    // The unknowns in units of each wavelet's starting amplitude, so
    // that every column of the programme is of the size of 1.
    std::size_t r = 0;
    for (std::size_t row = 0; row < s.owner.size(); ++row, ++r) {
        double at_lo = 0;
        for (std::size_t k = 0; k < nk; ++k) {
            g[r * nv + k] = s.model[row * nk + k] * s.scale[k];
            at_lo += s.model[row * nk + k] * pr.lo[k];
        }
        g[r * nv + e] = -1;
        h[r] = 1 - at_lo;
    }
    for (std::size_t j = 0; j < nk; ++j, ++r) {
        const std::size_t row = s.top[j];
        double at_lo = 0;
        for (std::size_t k = 0; k < nk; ++k) {
            g[r * nv + k] = -s.model[row * nk + k] * s.scale[k];
            at_lo += s.model[row * nk + k] * pr.lo[k];
        }
        g[r * nv + e] = -1;
        h[r] = at_lo - 1;
    }
    for (std::size_t k = 0; k < nk; ++k, ++r) {
        g[r * nv + k] = 1;
        h[r] = pr.width[k] / s.scale[k];
    }
    for (std::size_t row = 0; row < n_motion; ++row, ++r) {
        double at_lo = 0;
        for (std::size_t k = 0; k < nk; ++k) {
            g[r * nv + k] = s.motion_rows[row * nk + k] * s.scale[k];
            at_lo += s.motion_rows[row * nk + k] * pr.lo[k];
        }
        g[r * nv + (s.motion_kind_of[row] < 3 ? u : p)] = -1;
        h[r] = (s.motion_kind_of[row] < 3 ? 1 : 0) - at_lo;
    }
    if (s.phase_two) band_row(s, pr, r);
    programme_costs(s, pr);
}

// The simplex of a step's programme, kept while its trust region narrows.
struct tableau {
    std::optional<optimise::dense_lp> lp;
    std::vector<std::size_t> index;  // each row's in the programme, or absent
    std::vector<double> row;
};

void add_row(const programme& pr, tableau& tb, std::size_t row)
{
    for (std::size_t v = 0; v < pr.nv; ++v) tb.row[v] = -pr.g[row * pr.nv + v];
    tb.index[row] = tb.lp->add_row(tb.row, -pr.h[row]);
}

// The programme into the tableau: after a narrower trust region (`retry`)
// the right-hand sides alone, the programme solved again from its last
// optimal basis; else a new tableau of the rows that bind most often.
void load_programme(const fit_state& s, programme& pr, tableau& tb, bool retry)
{
    if (tb.lp && retry) {
        for (std::size_t row = 0; row < pr.rows; ++row) {
            if (tb.index[row] != absent) tb.lp->set_rhs(tb.index[row], -pr.h[row]);
        }
        return;
    }
    // Most costs are 0: each raised by a distinct amount below
    // 1e-9 of the largest, so that the many ties of a degenerate
    // vertex do not let the pivoting cycle (the objective then
    // breaks its ties by the unknowns, which moves its value by
    // no more than that times their sum).
    const std::size_t nv = pr.nv;
    const double nudge = 1e-9 * *std::max_element(pr.c.begin(), pr.c.end());
    for (std::size_t v = 0; v < nv; ++v) pr.c[v] += nudge * static_cast<double>(v + 1) / static_cast<double>(nv);
    tb.lp.emplace(pr.c, std::vector<double>{}, optimise::lp_pricing::normalised);
    tb.row.resize(nv);
    tb.index.assign(pr.rows, absent);
    // The rows that bind most often first: every row but the
    // upper bounds of the peaks below each oscillator's largest
    // and its own. The others join as cutting planes where the
    // solution breaks them, which leaves the same optimum with
    // a smaller tableau.
    const std::size_t trust0 = s.owner.size() + s.nk;
    for (std::size_t row = 0; row < pr.rows; ++row) {
        const bool model_row = row < s.owner.size();
        const bool trust_row = row >= trust0 && row < trust0 + s.nk;
        if (trust_row) continue;
        if (!model_row || row == 0 || s.owner[row - 1] != s.owner[row] || s.top[s.owner[row]] == row) add_row(pr, tb, row);
    }
}

// The tableau solved, the rows that its optimum breaks taken in, until it
// breaks none.
optimise::lp_solution solve_with_cuts(const programme& pr, tableau& tb)
{
    optimise::lp_solution sol;
    for (;;) {
        sol = tb.lp->solve(static_cast<int>(50 * (pr.rows + pr.nv) + 1000));
        if (sol.status != optimise::lp_status::optimal) break;
        bool added = false;
        for (std::size_t row = 0; row < pr.rows; ++row) {
            if (tb.index[row] != absent) continue;
            double gx = 0;
            for (std::size_t v = 0; v < pr.nv; ++v) gx += pr.g[row * pr.nv + v] * sol.x[v];
            if (gx > pr.h[row] + 1e-9) {
                add_row(pr, tb, row);
                added = true;
            }
        }
        if (!added) break;
    }
    return sol;
}

// Trust-region loop: solve, try, narrow until better or too narrow. True when
// a trial was kept (counted in `accepted`).
bool trust_region_step(fit_state& s, programme& pr, tableau& tb, int& accepted_steps)
{
    bool accepted = false;
    bool retry = false;
    while (!accepted && s.radius > 1e-4) {
        build_programme(s, pr);
        load_programme(s, pr, tb, retry);
        retry = true;
        const optimise::lp_solution sol = solve_with_cuts(pr, tb);
        if (sol.status != optimise::lp_status::optimal) {
            tb.lp.reset();
            s.radius /= 4;
            continue;
        }
        for (std::size_t k = 0; k < s.nk; ++k) s.trial[k] = pr.lo[k] + std::min(sol.x[k] * s.scale[k], pr.width[k]);
        const std::vector<double> trial_srs = srs_of(s, s.trial);
        const double trial_err = worst_db(trial_srs, s.target);
        const merit trial_merit = merit_of(s, s.trial, trial_err);
        s.x_is_now = false;
        if (better(trial_merit, s.now)) {
            s.x_is_now = true;
            s.amp = s.trial;
            s.srs = trial_srs;
            s.err = trial_err;
            s.now = trial_merit;
            accepted = true;
            ++accepted_steps;
            s.radius = std::min(1.0, s.radius * 2);
        } else {
            s.radius /= 4;
        }
    }
    return accepted;
}

// No step of the linear model helps: the peaks that bind trade
// one against another. A ratio correction with half the
// exponent moves every amplitude at once and may leave that
// corner; kept only when better, with a fresh trust region.
void half_ratio_step(fit_state& s)
{
    for (std::size_t k = 0; k < s.nk; ++k) s.trial[k] = s.amp[k] * std::sqrt(s.target[k] / s.srs[k]);
    const std::vector<double> trial_srs = srs_of(s, s.trial);
    const double trial_err = worst_db(trial_srs, s.target);
    s.x_is_now = std::fabs(trial_err) < std::fabs(s.err);
    if (s.x_is_now) {
        s.amp = s.trial;
        s.srs = trial_srs;
        s.err = trial_err;
        s.now = merit_of(s, s.amp, s.err);
        s.radius = 0.25;
    }
}

// fit_wavelets on a target whose largest value is from 0.5 to 1: the start,
// the ratio corrections, then the minimax steps of the free fit and (with
// limits or a minimisation) of the constrained one.
fit_result fit_amplitudes(std::vector<wavelet> ws, std::span<const double> fn, std::span<const double> target,
                          const fit_options& opt)
{
    fit_state s(opt, fn, target);
    s.nk = ws.size();
    s.fs = opt.fs;
    const std::size_t n = history_length(ws, s.fs);
    s.limit[0] = opt.limits.acceleration;
    s.limit[1] = opt.limits.velocity;
    s.limit[2] = opt.limits.displacement;
    s.minimised = opt.minimise - 1;
    s.constrained = s.limit[0] > 0 || s.limit[1] > 0 || s.limit[2] > 0 || s.minimised >= 0;
    sample_units(s, ws);
    start_amplitudes(s);
    s.x.assign(n, 0.0);
    s.motion.assign(n, 0.0);
    if (opt.warm) {
        for (std::size_t k = 0; k < s.nk; ++k) s.amp[k] = ws[k].amp;
    }
    pair_terms(s);
    ratio_corrections(s);
    s.now = merit_of(s, s.amp, s.err);

    fit_result res;
    prepare_recursion(s, n);
    s.trial.assign(s.nk, 0.0);
    programme pr;
    tableau tb;
    std::vector<double> history{s.now.objective};  // the objective after each step
    int steps_left = opt.max_steps;
    const auto stalled = [&] {
        const std::size_t h = history.size();
        return h > static_cast<std::size_t>(opt.stall_steps) &&
               history[h - 1 - static_cast<std::size_t>(opt.stall_steps)] - history[h - 1] <
                   opt.stall_db * (s.phase_two && s.minimised >= 0 ? history[h - 1] / 20 : 1);
    };
    for (;;) {
        const bool done = steps_left == 0 || s.radius <= 1e-4 || stalled() ||
                          (!s.phase_two && (std::fabs(s.err) <= opt.goal_db || (opt.warm && s.constrained)));
        if (done) {
            if (s.phase_two || !s.constrained) break;
            // The free fit is done: the limits and the minimisation next.
            s.phase_two = true;
            s.now = merit_of(s, s.amp, s.err);
            history.assign(1, s.now.objective);
            steps_left = opt.max_steps;
            s.radius = 0.5;
            if (s.now.outside == 0 && s.now.excess == 0 && s.minimised < 0) break;
        }
        --steps_left;
        model_rows(s);
        motion_model_rows(s);
        ++res.steps;
        const bool accepted = trust_region_step(s, pr, tb, res.accepted);
        if (!accepted && !s.phase_two) half_ratio_step(s);
        history.push_back(s.now.objective);
    }
    for (std::size_t k = 0; k < s.nk; ++k) ws[k].amp = s.amp[k];
    res.ws = std::move(ws);
    res.srs = std::move(s.srs);
    res.worst_db = s.err;
    res.outside_db = s.now.outside;
    res.excess = s.now.excess;
    res.objective = s.now.objective;
    return res;
}

}  // namespace

fit_result fit_wavelets(std::vector<wavelet> ws, std::span<const double> fn, std::span<const double> target,
                        const fit_options& opt)
{
    // Every response, SRS and motion is linear in the amplitudes, and the
    // fit's decisions are ratios of them; and the oscillators, the wavelets
    // and the sampling meet only in products of a frequency and a time. So
    // a target whose largest value lies beyond 2^+-100 G (1e30 G; one of
    // 1e180 G overflowed within the fit) is fitted over the power of 2
    // at that value (a target near the largest double, or of 1e-300 G), and
    // a grid below 2^-60 Hz or above 2^60 Hz in the time
    // units that put its first frequency at 1 to 2 Hz, and the fit scaled
    // back: powers of 2 scale every number of the fit exactly, and keep it
    // in the range of a double. Other targets and grids as they are. A value
    // that the scaling takes below the least double (2^-1074) is kept at it.
    double largest = 0;
    for (double t : target) largest = std::max(largest, t);
    int level = 0, time = 0;  // the target over 2^level, the frequencies over 2^time
    if (std::isfinite(largest) && largest > 0 && !(largest >= 0x1p-100 && largest <= 0x1p100)) {
        std::frexp(largest, &level);
    }
    if (!fn.empty() && std::isfinite(fn.front()) && fn.front() > 0 &&
        !(fn.front() >= 0x1p-60 && fn.back() <= 0x1p60)) {
        std::frexp(fn.front(), &time);
        time -= 1;
    }
    if (level == 0 && time == 0) return fit_amplitudes(std::move(ws), fn, target, opt);
    // by(v, e): v times 2^e, a value above 0 kept above 0 and finite.
    const auto by = [](double v, int e) {
        const double r = std::ldexp(v, e);
        return v > 0 ? std::clamp(r, DBL_TRUE_MIN, DBL_MAX) : r;
    };
    std::vector<double> scaled(target.begin(), target.end()), grid(fn.begin(), fn.end());
    for (double& t : scaled) t = by(t, -level);
    for (double& f : grid) f = std::ldexp(f, -time);
    for (wavelet& w : ws) {
        w.amp = std::ldexp(w.amp, -level);
        w.f = std::ldexp(w.f, -time);
        w.delay = std::ldexp(w.delay, time);
    }
    // Times grow by 2^time: a velocity by 2^time, a displacement by 2^(2 time).
    fit_options o = opt;
    o.fs = std::ldexp(opt.fs, -time);
    o.limits = {by(opt.limits.displacement, 2 * time - level), by(opt.limits.velocity, time - level),
                by(opt.limits.acceleration, -level)};
    fit_result res = fit_amplitudes(std::move(ws), grid, scaled, o);
    for (wavelet& w : res.ws) {
        w.amp = std::ldexp(w.amp, level);
        w.f = std::ldexp(w.f, time);
        w.delay = std::ldexp(w.delay, -time);
    }
    for (double& v : res.srs) v = std::ldexp(v, level);
    if (opt.minimise > 0) res.objective = std::ldexp(res.objective, level - (opt.minimise - 1) * time);
    res.worst_db = worst_db(res.srs, target);
    return res;
}

fit_result synthesise(std::span<const double> fn, std::span<const double> target, const synthesis_options& opt)
{
    // The free fit over the seed's layouts; then, with limits or a
    // minimisation, the constrained steps from the best of them.
    fit_options free = opt.fit;
    free.limits = {};
    free.minimise = 0;
    fit_result best;
    for (int a = 0; a < std::max(1, opt.attempts); ++a) {
        layout_options layout = opt.layout;
        layout.attempt = a;
        fit_result r = fit_wavelets(lay_wavelets(fn, layout), fn, target, free);
        if (a == 0 || std::fabs(r.worst_db) < std::fabs(best.worst_db)) best = std::move(r);
        if (std::fabs(best.worst_db) <= opt.good_db) break;
    }
    const bool constrained = opt.fit.minimise > 0 || opt.fit.limits.displacement > 0 || opt.fit.limits.velocity > 0 ||
                             opt.fit.limits.acceleration > 0;
    if (!constrained) return best;
    fit_options warm = opt.fit;
    warm.warm = true;
    fit_result r = fit_wavelets(best.ws, fn, target, warm);
    r.steps += best.steps;
    r.accepted += best.accepted;
    return r;
}

}  // namespace qv::shock
