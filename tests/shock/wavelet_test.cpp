// The wavelet room: the closed-form velocity and displacement of a wavelet
// against its integrated samples, rest at the end for odd half-cycle counts
// alone, the grid as quorvane lays it, and the layout of the wavelets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "shock/wavelet.h"

namespace qv::shock {
namespace {

// Velocity (m/s) and displacement (m) of the wavelet from its acceleration by
// the trapezoidal rule over `steps` steps of its span: the error of each step
// is h^3/12 times the second derivative, so over 2e5 steps of a wavelet of at
// most 21 half-cycles (w h at most 3.3e-4) the integrals are within about
// (w h)^2 / 12 = 1e-8 of their peaks.
struct integrated {
    std::vector<double> t, v, d;
};
integrated integrate(const wavelet& w, int steps)
{
    integrated r;
    const double h = wavelet_span(w) / steps;
    double v = 0, d = 0, a_prev = wavelet_accel(w, w.delay);
    r.t.push_back(w.delay);
    r.v.push_back(0);
    r.d.push_back(0);
    for (int i = 1; i <= steps; ++i) {
        const double t = w.delay + i * h;
        const double a = wavelet_accel(w, std::min(t, w.delay + wavelet_span(w)));
        const double v_next = v + (a_prev + a) / 2 * h * g_si;
        // The velocity is the integral of a piecewise-linear acceleration: its
        // own integral over a step is exact as h (v + v_next) / 2 minus h^2 (a' h) / 12.
        d += (v + v_next) / 2 * h - (a - a_prev) * g_si * h * h / 12;
        v = v_next;
        a_prev = a;
        r.t.push_back(t);
        r.v.push_back(v);
        r.d.push_back(d);
    }
    return r;
}

TEST(shock_wavelet, closed_form_integrals_match_integrated_samples)
{
    // (f, half-cycles, delay, amplitude): odd and even counts, a delay.
    const wavelet cases[] = {{10, 3, 0, 2}, {80, 5, 0.013, -30}, {2000, 9, 0.002, 30}, {37, 21, 0.1, 1}, {50, 4, 0, 1}};
    for (const wavelet& w : cases) {
        const integrated r = integrate(w, 200000);
        double v_peak = 0, d_peak = 0, v_err = 0, d_err = 0;
        for (std::size_t i = 0; i < r.t.size(); i += 97) {
            v_peak = std::max(v_peak, std::fabs(r.v[i]));
            d_peak = std::max(d_peak, std::fabs(r.d[i]));
            v_err = std::max(v_err, std::fabs(wavelet_velocity(w, r.t[i]) - r.v[i]));
            d_err = std::max(d_err, std::fabs(wavelet_displacement(w, r.t[i]) - r.d[i]));
        }
        EXPECT_LT(v_err, 1e-7 * v_peak) << w.f << " Hz, N = " << w.n_half;
        EXPECT_LT(d_err, 1e-7 * d_peak) << w.f << " Hz, N = " << w.n_half;
        EXPECT_EQ(wavelet_velocity(w, w.delay - 1e-3), 0);
        EXPECT_EQ(wavelet_displacement(w, w.delay - 1e-3), 0);
    }
}

TEST(shock_wavelet, odd_half_cycles_end_at_rest_even_ones_do_not)
{
    for (int n = 2; n <= 22; ++n) {
        const wavelet w{100, n, 0.01, 5};
        const double end = w.delay + wavelet_span(w);
        const integrated r = integrate(w, 100000);
        const double d_peak = *std::max_element(r.d.begin(), r.d.end(), [](double x, double y) { return std::fabs(x) < std::fabs(y); });
        // The velocity returns to 0 for every count, as the integrated samples show.
        EXPECT_LT(std::fabs(r.v.back()), 1e-9 * std::fabs(d_peak) * 2 * std::numbers::pi * w.f) << n;
        EXPECT_LT(std::fabs(wavelet_velocity(w, end)), 1e-12) << n;
        // A g (1/a^2 - 1/b^2) for even counts, a = w (1 - 1/N), b = w (1 + 1/N).
        const double om = 2 * std::numbers::pi * w.f;
        const double a = om * (1 - 1.0 / n), b = om * (1 + 1.0 / n);
        const double left = n % 2 == 0 ? w.amp * g_si * (1 / (a * a) - 1 / (b * b)) : 0;
        EXPECT_NEAR(r.d.back(), left, 1e-7 * std::fabs(d_peak)) << n;
        EXPECT_NEAR(wavelet_displacement(w, end + 1), left, 1e-12 * std::fabs(d_peak)) << n;
        if (n % 2 == 0) {
            EXPECT_GT(std::fabs(left), 0.01 * std::fabs(d_peak)) << n;
        }
    }
}

TEST(shock_wavelet, grid_as_quorvane_lays_it)
{
    // From the first frequency in steps of 2^(1/12) to the first point above
    // the last: 93 points from 10 Hz to 2 kHz (2^(92/12) 10 = 2032 Hz), 121 to
    // 10 kHz (2^(120/12) 10 = 10240 Hz).
    const std::vector<double> shaker = shock_grid(10, 2000, 12, 10000);
    ASSERT_EQ(shaker.size(), 93u);
    EXPECT_LT(shaker[91], 2000);
    EXPECT_GT(shaker[92], 2000);
    double f = 10;
    for (double fi : shaker) {
        EXPECT_EQ(fi, f);
        f *= 1.0594630943592953;
    }
    EXPECT_EQ(shock_grid(10, 10000, 12, 10000).size(), 121u);
    EXPECT_NEAR(shock_grid(100, 800, 3, 10000)[3], 200, 1e-12);
    EXPECT_EQ(shock_grid(1, 1e6, 12, 50).size(), 51u);
}

TEST(shock_wavelet, target_interpolated_log_log)
{
    const std::vector<double> f_ref{10, 80, 2000}, a_ref{2, 30, 30};
    const std::vector<double> fn{10, 20, 80, 1000, 2100};
    const std::vector<double> s = target_on_grid(fn, f_ref, a_ref);
    // 2 (20/10)^(log 15 / log 8) = 2 * 15^(1/3): a third of the way in octaves.
    EXPECT_NEAR(s[1], 2 * std::cbrt(15.0), 1e-12);
    EXPECT_EQ(s[0], 2);
    EXPECT_EQ(s[2], 30);
    EXPECT_NEAR(s[3], 30, 1e-12);
    EXPECT_NEAR(s[4], 30, 1e-12);
}

TEST(shock_wavelet, layout_uses_odd_counts_within_the_span)
{
    const std::vector<double> fn = shock_grid(10, 2000, 12, 10000);
    for (int n_low : {3, 5, 9}) {
        for (std::uint64_t seed : {1u, 2u, 77u}) {
            layout_options opt;
            opt.n_low = n_low;
            opt.seed = seed;
            const std::vector<wavelet> ws = lay_wavelets(fn, opt);
            ASSERT_EQ(ws.size(), fn.size());
            const double span = n_low / (2 * fn[0]);
            EXPECT_EQ(ws[0].n_half, n_low);
            EXPECT_EQ(ws[0].delay, 0);
            for (const wavelet& w : ws) {
                EXPECT_EQ(w.n_half % 2, 1) << w.f;
                EXPECT_GE(w.n_half, 3) << w.f;
                EXPECT_LE(w.n_half, std::max(21, n_low)) << w.f;
                EXPECT_GE(w.delay, 0) << w.f;
                EXPECT_LE(w.delay + wavelet_span(w), span * (1 + 1e-9)) << w.f;
            }
            EXPECT_NEAR(layout_span(ws), span, span * 1e-9);
            // The top wavelets reach the cap: the span holds many more half-cycles.
            EXPECT_EQ(ws.back().n_half, std::max(21, n_low));
        }
    }
    layout_options a, b;
    a.n_low = b.n_low = 5;
    b.seed = 2;
    const auto wa = lay_wavelets(fn, a), wa2 = lay_wavelets(fn, a), wb = lay_wavelets(fn, b);
    for (std::size_t k = 0; k < fn.size(); ++k) EXPECT_EQ(wa[k].delay, wa2[k].delay);
    EXPECT_NE(wa[50].delay, wb[50].delay);
    // A span given instead of the count: the most odd half-cycles that fit.
    layout_options s;
    s.span = 0.32;
    EXPECT_EQ(lay_wavelets(fn, s)[0].n_half, 5);
    EXPECT_EQ(odd_half_cycles(10, 0.35), 7);
    EXPECT_EQ(odd_half_cycles(10, 0.1), 1);
}

TEST(shock_wavelet, default_cap_is_the_odd_number_near_twice_q)
{
    const struct { double zeta; int cap; } rows[] = {{0.05, 21}, {0.025, 41}, {0.1, 11}, {0.5, 3}, {0.001, 51}, {0.0476, 21}};
    for (const auto& r : rows) EXPECT_EQ(default_cap(r.zeta), r.cap) << r.zeta;
}

TEST(shock_wavelet, sampled_sum_ends_at_rest)
{
    const std::vector<double> fn = shock_grid(10, 500, 12, 10000);
    layout_options opt;
    opt.n_low = 3;
    std::vector<wavelet> ws = lay_wavelets(fn, opt);
    std::uint64_t state = 9;
    for (wavelet& w : ws) w.amp = 10 * (uniform01(state) - 0.3);
    const double fs = 10000;
    const std::size_t n = static_cast<std::size_t>(std::ceil(layout_span(ws) * fs)) + 2;
    std::vector<double> a(n), v(n), d(n);
    sample_history(ws, fs, n, a, v, d);
    double v_peak = 0, d_peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v_peak = std::max(v_peak, std::fabs(v[i]));
        d_peak = std::max(d_peak, std::fabs(d[i]));
    }
    EXPECT_LT(std::fabs(v.back()), 1e-12 * v_peak);
    EXPECT_LT(std::fabs(d.back()), 1e-12 * d_peak);
    EXPECT_EQ(a.back(), 0);
    EXPECT_NEAR(a[100], [&] { double s = 0; for (const auto& w : ws) s += wavelet_accel(w, 100 / fs); return s; }(), 1e-12);
}

}  // namespace
}  // namespace qv::shock
