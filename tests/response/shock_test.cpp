// The shock response of records whose peaks the physics gives in closed form:
// the half-sine pulse (undamped: the Duhamel integral in closed form; damped:
// a fine Runge-Kutta integration of the equation of motion), the steady sine
// at resonance, and the residual after a short pulse; and the interpolator
// against the band-limited signal it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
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

// ---- Steady tones against the closed form ---------------------------------------

// Steady-state amplitude of the absolute acceleration of an oscillator of
// damping ratio zeta under a base acceleration of amplitude 1 at rho = f / fn:
// sqrt((1 + (2 zeta rho)^2) / ((1 - rho^2)^2 + (2 zeta rho)^2)).
double transmissibility(double rho, double zeta)
{
    const double d = 2 * zeta * rho;
    return std::sqrt((1 + d * d) / ((1 - rho * rho) * (1 - rho * rho) + d * d));
}

// A tone of amplitude 1 at f (cycles a sample) and phase `phase`, sampled at
// 1: raised-cosine rises over `ramp` cycles, `hold` cycles at full amplitude; `cut`: the record stops there at
// full amplitude, else it falls over `ramp` cycles more.
std::vector<double> tone(double f, double phase, double ramp, double hold, bool cut)
{
    const double cycles_total = ramp + hold + (cut ? 0 : ramp);
    const long n = std::lround(cycles_total / f);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        const double cycles = f * static_cast<double>(i);
        const double edge = cut ? cycles : std::min(cycles, cycles_total - cycles);
        const double env = edge < ramp ? 0.5 - 0.5 * std::cos(pi * edge / ramp) : 1.0;
        x[static_cast<std::size_t>(i)] = env * std::sin(2 * pi * cycles + phase);
    }
    return x;
}

// Tones from 0.05 to 0.4 fs (fs = 1), each seen by oscillators far below
// (f / 40 to f / 8: the forced response at f, sampled 2.5 to 20 times a
// cycle, is the peak), near it (rho from 0.8 to 1.25) and above it (up to
// 0.4 fs), at five phases of the tone. The tone rises over 200 cycles: its
// spectrum is then narrow against the 5 % between f and the nearest fn, and
// the response follows the rise without a beat above the steady state. The
// peaks against the steady-state
// closed form, held to the 0.5 % of the requirement (the design's bound is
// 0.2 %: 0.10 % from the images and the equaliser, 0.06 % from the search
// between samples, and the steady state reached within 0.01 %). The
// oscillators run together and each one alone (the same bits). Zeta 0.05 and
// 0.2.
TEST(steady_tone, peaks_follow_the_closed_form_below_near_and_above)
{
    double worst = 0;
    std::string where;
    for (const double zeta : {0.05, 0.2}) {
        for (const double f : {0.05, 0.1, 0.2, 0.3, 0.37, 0.4}) {
            std::vector<double> fn;
            for (const double r : {1 / 40.0, 1 / 8.0, 0.8, 0.95, 1.0, 1.05, 1.25, 2.0, 4.0})
                if (f / r <= max_natural_frequency(1)) fn.push_back(f / r);
            // The slowest oscillator (fn = f / 40) settles in 1 / (zeta w)
            // = 127 cycles of f at zeta 0.05: the hold lasts ten of those.
            const double hold = 8 / (2 * pi * zeta * fn[0] / f) + 60;
            for (int k = 0; k < 5; ++k) {
                const std::vector<double> x = tone(f, 2 * pi * k / 5 + 0.1, 200, hold, false);
                bank_options opt;
                opt.zeta = zeta;
                opt.residual = 0;
                const std::vector<peak_pair> p = shock_response(x, 1, fn, opt);
                for (std::size_t i = 0; i < fn.size(); ++i) {
                    const double expected = transmissibility(f / fn[i], zeta);
                    const double err = std::fabs(p[i].maximax() / expected - 1);
                    if (err > worst) {
                        worst = err;
                        where = "f " + std::to_string(f) + ", fn " + std::to_string(fn[i]) + ", zeta " + std::to_string(zeta);
                    }
                    if (k == 0) {
                        const double alone[] = {fn[i]};
                        EXPECT_EQ(shock_response(x, 1, alone, opt)[0].maximax(), p[i].maximax()) << fn[i];
                    }
                }
            }
        }
    }
    EXPECT_LE(worst, 0.005) << where;
    RecordProperty("worst", std::to_string(worst));
    std::printf("steady tones: worst relative error %.3g at %s\n", worst, where.c_str());
}

// A tone that stops at full amplitude (the end at five phases): with the
// residual 0 the peaks are those over the record, the steady state (the
// closed form), within the 0.5 %; the oscillator tuned to the tone read
// 1.1 % high when the record was taken as 0 beyond its end. A 10 kHz tone at
// 25.6 kHz, fn from 2.5 kHz to 10240 Hz.
TEST(record_end, an_abrupt_end_moves_no_peak)
{
    const double fs = 25600, f = 10000, zeta = 0.05;
    const std::vector<double> fn = {2500, 5000, 8000, 9500, 10000, 10240};
    double worst = 0;
    for (int k = 0; k < 5; ++k) {
        const std::vector<double> x = tone(f / fs, 0.3 + 2 * pi * k / 5, 200, 100, true);
        bank_options opt;
        opt.zeta = zeta;
        opt.residual = 0;
        const std::vector<peak_pair> p = shock_response(x, fs, fn, opt);
        for (std::size_t i = 0; i < fn.size(); ++i)
            worst = std::max(worst, std::fabs(p[i].maximax() / transmissibility(f / fn[i], zeta) - 1));
    }
    EXPECT_LE(worst, 0.005);
    std::printf("abrupt end: worst relative error %.3g\n", worst);
}

// With a residual the free response follows the record from its end: a tone
// at 0.3 fs that stops at a zero crossing (the velocity of the relative
// motion at its largest) or an eighth of a cycle later (the input falling
// from 0.71 to 0), seen by oscillators far below it, whose forced response
// during the record is small (the transmissibility) and whose free motion
// after the end is up to ten times larger. Expected: the steady state at the
// end from the closed form (complex amplitudes of z and z'), then the free
// motion (input 0 from the end on), integrated by Runge-Kutta in steps of
// 1/2000 of a sample over two periods; the peak is the larger of that and
// the steady state's. Tolerance 0.5 %, the requirement.
TEST(record_end, residual_follows_the_record)
{
    const double f = 0.3, zeta = 0.05;
    for (const double end_phase : {0.0, pi / 4}) {
        for (const double fnv : {0.005, 0.01, 0.02}) {
            // 2000 cycles held, ten times the slowest oscillator's time
            // constant 1 / (zeta w).
            const long n = std::lround(2040 / f);
            const double phase = end_phase - 2 * pi * f * static_cast<double>(n - 1);
            const std::vector<double> x = tone(f, phase, 40, 2000, true);
            const double t_end = static_cast<double>(x.size() - 1);
            // Steady state of z'' + 2 zeta w z' + w^2 z = -sin(W t + phase).
            const double w = 2 * pi * fnv, W = 2 * pi * f;
            const std::complex<double> zc = -1.0 / std::complex<double>(w * w - W * W, 2 * zeta * w * W);
            const std::complex<double> e = std::exp(std::complex<double>(0, W * t_end + phase));
            double z = (zc * e).imag(), v = (std::complex<double>(0, W) * zc * e).imag();
            const double h = 1.0 / 2000;
            double free = 0;
            for (long i = 0; i < std::lround(2 / fnv / h); ++i) {
                const auto fz = [&](double zz, double vv, double& dz, double& dv) {
                    dz = vv;
                    dv = -2 * zeta * w * vv - w * w * zz;
                };
                double k1z, k1v, k2z, k2v, k3z, k3v, k4z, k4v;
                fz(z, v, k1z, k1v);
                fz(z + h / 2 * k1z, v + h / 2 * k1v, k2z, k2v);
                fz(z + h / 2 * k2z, v + h / 2 * k2v, k3z, k3v);
                fz(z + h * k3z, v + h * k3v, k4z, k4v);
                z += h / 6 * (k1z + 2 * k2z + 2 * k3z + k4z);
                v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
                free = std::max(free, std::fabs(2 * zeta * w * v + w * w * z));
            }
            const double steady = transmissibility(f / fnv, zeta);
            bank_options opt;
            opt.zeta = zeta;
            opt.residual = 2 / fnv;  // s (fs = 1)
            const double fn[] = {fnv};
            const double got = shock_response(x, 1, fn, opt)[0].maximax();
            EXPECT_NEAR(got / std::max(free, steady), 1, 5e-3) << "fn " << fnv << ", end phase " << end_phase;
            if (end_phase == 0) {
                EXPECT_GT(free, 3 * steady);
            }
            std::printf("residual after the end, fn %g: %.6g against %.6g (steady state %.6g)\n", fnv, got, free, steady);
        }
    }
}

// ---- The rules and the interpolator ----------------------------------------------

TEST(upsampling, every_oscillator_runs_at_four_times_the_rate)
{
    for (const double fn_fs : {1e-6, 0.001, 1 / 48.0, 0.1, 0.4}) EXPECT_EQ(upsampling_factor(fn_fs * 1000, 1000), 4) << fn_fs;
    EXPECT_EQ(max_natural_frequency(1000), 400);
    EXPECT_EQ(natural_frequency_limit(1000), 400 * (1 + rate_slack) * (1 + 1e-9));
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
    const std::vector<double> good = {10}, zero = {0}, nan = {std::nan("")}, high = {400.41}, top = {natural_frequency_limit(1000)};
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
