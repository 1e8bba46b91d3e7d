// The shock response of records whose peaks the physics gives in closed form:
// the half-sine pulse (undamped: the Duhamel integral in closed form; damped:
// a fine Runge-Kutta integration of the equation of motion), the steady sine
// at resonance, and the residual after a short pulse; and the interpolator
// against the band-limited signal it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "response/response.h"

namespace {

using namespace qv::response;
constexpr double pi = std::numbers::pi;

// ---- The half-sine pulse ------------------------------------------------------

// Samples at fs of a half-sine of amplitude 1 and duration dur (s), from t = 0
// to t = dur (its last sample 0 up to rounding).
std::vector<double> half_sine(double dur, double fs)
{
    const long n = std::lround(dur * fs);
    std::vector<double> x(static_cast<std::size_t>(n + 1));
    for (long i = 0; i <= n; ++i) x[static_cast<std::size_t>(i)] = i == n ? 0.0 : std::sin(pi * static_cast<double>(i) / static_cast<double>(n));
    return x;
}

// The undamped oscillator's absolute acceleration under a half-sine of
// amplitude 1 and duration D, with r = fn D and w = 2 pi fn, W = pi / D
// (w != W), from y = w * integral a(s) sin(w (t - s)) ds:
//
//     during the pulse:  y(t) = w^2 / (w^2 - W^2) (sin W t - (W / w) sin w t),
//     after it:          a sine of amplitude w sqrt(Ic^2 + Is^2),
//                        Ic = int_0^D sin(W s) cos(w s) ds,  Is = ... sin(w s),
//
// which with the product formulas give the residual amplitude
// 2 (w/W) / |1 - (w/W)^2| |cos(pi w / (2 W))|.
struct half_sine_peaks {
    double primary;   // largest |y| during the pulse
    double residual;  // amplitude of the free motion after it
};

half_sine_peaks undamped_half_sine(double r)
{
    const double q = 2 * r;  // w / W
    const auto y = [q](double th) { return q * q / (q * q - 1) * (std::sin(th) - std::sin(q * th) / q); };
    // Largest |y| over th = W t in [0, pi]: a scan of 2000 steps, then the
    // best step refined by golden sections to 1e-12 of the step.
    const int steps = 2000;
    int best = 0;
    for (int i = 0; i <= steps; ++i)
        if (std::fabs(y(pi * i / steps)) > std::fabs(y(pi * best / steps))) best = i;
    double lo = pi * std::max(0, best - 1) / steps, hi = pi * std::min(steps, best + 1) / steps;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int k = 0; k < 80; ++k) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (std::fabs(y(a)) > std::fabs(y(b))) hi = b;
        else lo = a;
    }
    const double primary = std::max({std::fabs(y(lo)), std::fabs(y(pi))});
    const double residual = 2 * q / std::fabs(1 - q * q) * std::fabs(std::cos(pi * q / 2));
    return {primary, residual};
}

// The damped oscillator under the half-sine, integrated by the classical
// Runge-Kutta method in steps of D / 20000 over the pulse and `after` s more:
// largest |y| during the pulse and over everything. Its error, of order
// (w h)^4 with w h <= 2 pi * 0.2 / 20000, is far below 1e-12.
half_sine_peaks damped_half_sine(double r, double zeta, double after)
{
    const double dur = 1, w = 2 * pi * r;
    const double h = dur / 20000;
    const auto acc = [dur](double t) { return t <= dur ? std::sin(pi * t / dur) : 0.0; };
    const auto f = [&](double t, double z, double v, double& dz, double& dv) {
        dz = v;
        dv = -2 * zeta * w * v - w * w * z - acc(t);
    };
    double z = 0, v = 0, during = 0, overall = 0;
    const long n = std::lround((dur + after) / h);
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * h;
        double k1z, k1v, k2z, k2v, k3z, k3v, k4z, k4v;
        f(t, z, v, k1z, k1v);
        f(t + h / 2, z + h / 2 * k1z, v + h / 2 * k1v, k2z, k2v);
        f(t + h / 2, z + h / 2 * k2z, v + h / 2 * k2v, k3z, k3v);
        f(t + h, z + h * k3z, v + h * k3v, k4z, k4v);
        z += h / 6 * (k1z + 2 * k2z + 2 * k3z + k4z);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
        const double y = std::fabs(2 * zeta * w * v + w * w * z);
        if (i + 1 <= 20000) during = std::max(during, y);
        overall = std::max(overall, y);
    }
    return {during, overall};
}

// The closed form itself: the classic half-sine spectrum peaks at about 1.77
// near fn D = 0.81; both ends as the physics has them.
TEST(half_sine, closed_form_has_the_classic_shape)
{
    double best = 0, best_r = 0;
    for (double r = 0.5; r <= 1.2; r += 0.001) {
        const half_sine_peaks p = undamped_half_sine(r);
        if (std::max(p.primary, p.residual) > best) best = std::max(p.primary, p.residual), best_r = r;
    }
    EXPECT_NEAR(best, 1.77, 0.005);
    EXPECT_NEAR(best_r, 0.81, 0.01);
}

// The shock response of a sampled half-sine against the closed form, undamped,
// over fn D from 0.01 to 30 (D = 10 ms, fs = 200 kHz: 2000 samples a pulse).
//
// Tolerance. The oscillators run at 48 samples a cycle at the least (here 167
// at the least: fn D <= 30 and fs D = 2000, below the 48 of upsampling): the
// sampled peak is low by at most 1 - cos(pi / 167) = 0.018 %. The input is
// exact at the samples and linear between them; its chords depart from the
// half-sine by (pi / 2000)^2 / 8 = 3e-7. Hence 0.03 %.
TEST(half_sine, shock_response_follows_the_closed_form)
{
    const double dur = 0.01, fs = 200e3;
    const std::vector<double> x = half_sine(dur, fs);
    const std::vector<double> rs = {0.01, 0.05, 0.2, 0.45, 0.81, 1.0, 1.6, 3, 10, 30};
    std::vector<double> fn;
    for (const double r : rs) fn.push_back(r / dur);
    bank_options opt;
    opt.zeta = 0;
    const std::vector<peak_pair> p = shock_response(x, fs, fn, opt);
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const half_sine_peaks e = undamped_half_sine(rs[i]);
        const double expected = std::max(e.primary, e.residual);
        EXPECT_NEAR(p[i].maximax() / expected, 1, 3e-4) << "fn D " << rs[i];
    }
    // Low end: the residual amplitude is w times the velocity change 2 D / pi,
    // 4 fn D, to within its next terms (pi r)^2 / 2 + (2 r)^2 = 0.07 % at
    // r = 0.01 (see the closed form); so 0.1 %.
    EXPECT_NEAR(p[0].maximax() / (4 * rs[0]), 1, 1e-3);
    // High end: the pulse passes with a ripple at fn of relative size
    // 1 / (2 fn D) = 1.7 % at fn D = 30: the peak input, within 2 %.
    EXPECT_NEAR(p.back().maximax(), 1, 0.02);
    EXPECT_GT(p.back().maximax(), 1);
}

// The residual at fn D = 0.2: the record alone (it ends with the pulse) sees
// the primary response only; the free motion after it is larger.
// Undamped from the closed form (0.453 and 0.770), Q = 10 from the Runge-Kutta
// integration (0.495 and 0.718). Tolerance as in the test above, 0.03 %.
TEST(half_sine, residual_decides_below_fn_d_of_one_half)
{
    const double dur = 0.01, fs = 200e3, r = 0.2;
    const std::vector<double> x = half_sine(dur, fs);
    const std::vector<double> fn = {r / dur};
    for (const double zeta : {0.0, 0.05}) {
        const half_sine_peaks e = zeta == 0 ? undamped_half_sine(r) : damped_half_sine(r, zeta, 2 / r);
        const double with_residual = zeta == 0 ? std::max(e.primary, e.residual) : e.residual;
        bank_options opt;
        opt.zeta = zeta;
        opt.residual = 0;
        const double alone = shock_response(x, fs, fn, opt)[0].maximax();
        opt.residual = -1;
        const double automatic = shock_response(x, fs, fn, opt)[0].maximax();
        opt.residual = 3 * dur / r;  // three periods of fn: the largest in the first
        const double longer = shock_response(x, fs, fn, opt)[0].maximax();
        EXPECT_NEAR(alone / e.primary, 1, 3e-4) << "zeta " << zeta;
        EXPECT_NEAR(automatic / with_residual, 1, 3e-4) << "zeta " << zeta;
        EXPECT_NEAR(longer / with_residual, 1, 3e-4) << "zeta " << zeta;
    }
    // The values quoted for the residual: Q = 10.
    const half_sine_peaks q10 = damped_half_sine(r, 0.05, 2 / r);
    EXPECT_NEAR(q10.primary, 0.495, 5e-4);
    EXPECT_NEAR(q10.residual, 0.718, 5e-4);
}

// ---- The steady sine at resonance ------------------------------------------------

// Worst sampling of the peak: fn at fs L / 48 for each factor L (48 samples a
// cycle exactly, so the samples fall at the same phases every cycle), the
// highest natural frequency fs / 2.5, and a few between; twelve input phases
// across one sample step, so that one of them puts the peak midway between
// samples. The sine rises over 40 cycles (raised cosine: the response, whose
// envelope follows with the time constant 1 / (zeta w) = 3.2 cycles, does not
// overshoot), holds for 60 and falls over 40 more: in the hold, the steady
// state, Q A exactly (sqrt(1 + (2 zeta)^2) / (2 zeta) at zeta = 0.05:
// 10.0499). (A record cut off at full amplitude is not band-limited: the
// interpolated record rings near the cut, and oscillators near fs / 2.5
// answer that ringing.)
//
// Tolerance: the requirement, 0.5 %. The expected worst case is 0.36 %
// (min_samples_per_cycle).
TEST(steady_sine, peak_at_resonance_is_q_times_the_amplitude)
{
    const double fs = 1, zeta = 0.05;
    const double q = std::sqrt(1 + 4 * zeta * zeta) / (2 * zeta);
    double worst = 0, worst_f = 0;
    for (const double f : {0.004, 1 / 48.0, 0.03, 2 / 48.0, 4 / 48.0, 8 / 48.0, 0.25, 16 / 48.0, 0.37, 0.4}) {
        const long n = std::lround(140 / f);
        const double step = 2 * pi / (fs * upsampling_factor(f, fs) / f);  // phase a step
        for (int k = 0; k < 12; ++k) {
            const double phase = step * k / 12;
            std::vector<double> x(static_cast<std::size_t>(n));
            for (long i = 0; i < n; ++i) {
                const double cycles = f * static_cast<double>(i) / fs;
                const double edge = std::min(cycles, 140 - cycles);  // cycles from the nearer end
                const double env = edge < 40 ? 0.5 - 0.5 * std::cos(pi * edge / 40) : 1.0;
                x[static_cast<std::size_t>(i)] = env * std::sin(2 * pi * cycles + phase);
            }
            bank_options opt;
            opt.zeta = zeta;
            opt.residual = 0;
            const double fn[] = {f};
            const double err = std::fabs(shock_response(x, fs, fn, opt)[0].maximax() / q - 1);
            if (err > worst) worst = err, worst_f = f;
            // The same oscillator among its twelfth-octave neighbours from f / 8
            // to 8 f (up to fs / 2.5), where it may share a group of a higher
            // factor: as close.
            if (k % 4 != 0) continue;
            std::vector<double> grid;
            std::size_t at = 0;
            for (int j = -36; j <= 36; ++j) {
                const double g = f * std::pow(2.0, j / 12.0);
                if (g > max_natural_frequency(fs)) break;
                if (j == 0) at = grid.size();
                grid.push_back(j == 0 ? f : g);
            }
            const double err_grid = std::fabs(shock_response(x, fs, grid, opt)[at].maximax() / q - 1);
            if (err_grid > worst) worst = err_grid, worst_f = f;
        }
    }
    EXPECT_LE(worst, 0.005) << "fn / fs " << worst_f;
}

// ---- The rules and the interpolator ----------------------------------------------

TEST(upsampling, factor_gives_48_samples_a_cycle)
{
    struct row {
        double fn_fs;
        int factor;
    };
    const row rows[] = {{0.001, 1}, {1 / 48.0, 1}, {1 / 47.9, 2}, {2 / 48.0, 2}, {0.1, 8}, {1 / 3.0, 16}, {0.34, 32}, {0.4, 32}};
    for (const row& r : rows) EXPECT_EQ(upsampling_factor(r.fn_fs * 1000, 1000), r.factor) << r.fn_fs;
    EXPECT_EQ(max_natural_frequency(1000), 400);
}

// The interpolated record against the sine it samples, away from the ends
// (30 samples, beyond the interpolator's reach of 16), for content up to
// 0.4 fs. Tolerance: the design's passband error, 2e-5.
TEST(upsampling, interpolator_is_within_its_ripple_in_the_passband)
{
    double worst = 0;
    for (const int L : {2, 3, 4, 8, 32}) {
        const interpolator ip(L);
        for (const double f : {0.0, 0.05, 0.2, 0.3, 0.37, 0.4}) {
            std::vector<double> x(200);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(2 * pi * f * static_cast<double>(i) + 0.3);
            const long m0 = 30 * L;
            std::vector<double> out(static_cast<std::size_t>(100 * L));
            ip.run(x, m0, out);
            for (std::size_t k = 0; k < out.size(); ++k) {
                const double t = static_cast<double>(m0 + static_cast<long>(k)) / L;
                worst = std::max(worst, std::fabs(out[k] - std::cos(2 * pi * f * t + 0.3)));
                if ((m0 + static_cast<long>(k)) % L == 0) {
                    EXPECT_EQ(out[k], x[static_cast<std::size_t>((m0 + static_cast<long>(k)) / L)]);
                }
            }
        }
    }
    EXPECT_LE(worst, 2e-5);
}

// Bad arguments are refused before any work.
TEST(shock_response, refuses_bad_arguments)
{
    const std::vector<double> x(10, 1.0);
    const std::vector<double> good = {10}, zero = {0}, nan = {std::nan("")}, high = {401}, top = {400};
    bank_options opt;
    EXPECT_THROW(shock_response(x, 1000, zero, opt), std::invalid_argument);
    EXPECT_THROW(shock_response(x, 1000, nan, opt), std::invalid_argument);
    EXPECT_THROW(shock_response(x, 1000, high, opt), std::invalid_argument);
    EXPECT_NO_THROW(shock_response(x, 1000, top, opt));
    opt.residual = std::numeric_limits<double>::infinity();
    EXPECT_THROW(shock_response(x, 1000, good, opt), std::invalid_argument);
    opt.residual = std::nan("");
    EXPECT_THROW(shock_response(x, 1000, good, opt), std::invalid_argument);
    opt.residual = -1;
    EXPECT_THROW(shock_response(x, 0, good, opt), std::invalid_argument);
    opt.zeta = 1;
    EXPECT_THROW(shock_response(x, 1000, good, opt), std::invalid_argument);
    opt.zeta = -0.1;
    EXPECT_THROW(shock_response(x, 1000, good, opt), std::invalid_argument);
}

}  // namespace
