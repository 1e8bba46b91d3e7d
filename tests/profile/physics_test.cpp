// The physics under the profile: the oscillator's transmissibility and bandwidth, the exact
// spectral moments of its response to log-log segments, against closed forms
// and an independent quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oscillator/oscillator.h"
#include "quorvane/steps.h"
#include "state.h"
#include "synthesis/moments.h"
#include "synthesis/synthesis.h"
#include "synthesis/vrs.h"

namespace qv {
namespace {

// 3.141592653589793 = pi, the nearest double.
constexpr double pi = 3.141592653589793;

// The textbook transmissibility, written out here.
double trans(double r, double z) { return (1 + 4 * z * z * r * r) / ((1 - r * r) * (1 - r * r) + 4 * z * z * r * r); }

// Independent quadrature: composite Simpson in u = ln f with `steps` (even)
// intervals of integrand(f) f du from f0 to f1.
template <class F>
double simpson_ln(F integrand, double f0, double f1, int steps)
{
    const double a = std::log(f0), h = (std::log(f1) - a) / steps;
    double sum = 0;
    for (int i = 0; i <= steps; ++i) {
        const double f = std::exp(a + i * h);
        const double w = i == 0 || i == steps ? 1 : i % 2 == 1 ? 4 : 2;
        sum += w * integrand(f) * f;
    }
    return sum * h / 3;
}

TEST(peak_model, the_transmissibility_peaks_at_its_ratio_and_the_cell_maximum_is_exact)
{
    for (double z : {0.01, 0.05, 0.1, 0.3}) {
        const double rp = transmissibility_peak_ratio(z);
        // A scan 1e-6 either side finds nothing higher.
        EXPECT_GE(trans(rp, z), trans(rp * (1 + 1e-6), z)) << z;
        EXPECT_GE(trans(rp, z), trans(rp * (1 - 1e-6), z)) << z;
        // The largest over a range: by a dense scan of it.
        for (const auto& range : {std::pair{0.5, 0.9}, std::pair{0.95, 1.05}, std::pair{1.2, 3.0}}) {
            double scan = 0;
            for (int i = 0; i <= 100000; ++i) scan = std::max(scan, trans(range.first + (range.second - range.first) * i / 100000, z));
            EXPECT_GE(max_transmissibility(range.first, range.second, z), scan * (1 - 1e-12));
            EXPECT_LE(max_transmissibility(range.first, range.second, z), scan * (1 + 1e-8));
        }
    }
}

TEST(peak_model, the_bandwidth_of_the_oscillator_alone_is_that_of_its_relative_displacement)
{
    // lambda_k = integral of rho^k |H|^2 drho, |H|^2 = 1 / ((1 - rho^2)^2 + (2 z rho)^2),
    // by Simpson over rho from 1e-4 to 1e4, plus the tails: 1e-4 to lambda_0
    // (|H|^2 is 1 below) and 1e-4 to lambda_2 (rho^2 |H|^2 is rho^-2 above),
    // each to within 1e-12.
    for (double z : {0.01, 0.02, 0.05, 0.1}) {
        double lam[3];
        for (int k = 0; k < 3; ++k) {
            lam[k] = simpson_ln([&](double r) { return std::pow(r, k) / ((1 - r * r) * (1 - r * r) + 4 * z * z * r * r); },
                                1e-4, 1e4, 400000);
        }
        lam[0] += 1e-4;
        lam[2] += 1e-4;
        const double delta = std::sqrt(1 - lam[1] * lam[1] / (lam[0] * lam[2]));
        EXPECT_NEAR(oscillator_bandwidth(z), delta, 1e-6 * delta) << z;
        // nu0 = sqrt(lambda_2 / lambda_0) = fn: the relative displacement crosses zero at fn.
        EXPECT_NEAR(std::sqrt(lam[2] / lam[0]), 1.0, 1e-6) << z;
        // Light damping: about sqrt(4 z / pi).
        if (z <= 0.02) {
            EXPECT_NEAR(oscillator_bandwidth(z), std::sqrt(4 * z / pi), 0.03 * std::sqrt(4 * z / pi));
        }
    }
}

TEST(moments, a_flat_psd_over_a_wide_band_gives_miles_with_its_damping_term)
{
    // Flat P from fn/1000 to 1000 fn: m0 = fn P ((pi/2) Q (1 + 4 z^2) - 1e-3 - 4 z^2 / 1000),
    // the two tails (trans about 1 below, 4 z^2 / rho^2 above) taken off to
    // within 1e-9 of the value.
    for (double z : {0.01, 0.05, 0.1}) {
        const double fn = 300, p = 0.02, q = 1 / (2 * z);
        const response_moments m = segment_moments(fn / 1000, p, fn * 1000, p, fn, z);
        const double expected = fn * p * ((pi / 2) * q * (1 + 4 * z * z) - 1e-3 - 4 * z * z / 1000);
        EXPECT_NEAR(m.m0, expected, 1e-9 * expected) << z;
    }
}

TEST(moments, power_law_segments_agree_with_simpson_to_1e_12)
{
    struct segment {
        double f0, p0, f1, p1, fn, z;
    };
    const segment cases[] = {
        {20, 0.01, 2000, 0.01, 100, 0.05},      // flat, resonance inside
        {100, 0.001, 2000, 0.4, 1500, 0.05},    // rising, +6 dB/oct
        {100, 0.3, 9000, 0.002, 120, 0.01},     // falling, Q 50
        {500, 0.1, 700, 3.0, 10000, 0.05},      // steep, far below the resonance
        {3000, 1.0, 6000, 0.5, 100, 0.02},      // far above it
        {100, 1.0, 400, 0.25, 200, 0.05},       // slope -1 exactly (power -1 in f)
    };
    for (const segment& c : cases) {
        const double s = std::log(c.p1 / c.p0) / std::log(c.f1 / c.f0);
        const response_moments m = segment_moments(c.f0, c.p0, c.f1, c.p1, c.fn, c.z);
        // m0, m1, m2 and the optimiser's it, by Simpson in one pass.
        const double len = std::log(c.f1 / c.f0);
        double ref[4] = {0, 0, 0, 0};
        const int steps = 400000;
        const double h = len / steps;
        for (int i = 0; i <= steps; ++i) {
            const double u = i * h, f = c.f0 * std::exp(u);
            const double w = (i == 0 || i == steps ? 1 : i % 2 == 1 ? 4 : 2) * h / 3;
            const double g = w * c.p0 * std::exp(s * u) * trans(f / c.fn, c.z) * f;
            ref[0] += g;
            ref[1] += g * f;
            ref[2] += g * f * f;
            ref[3] += g * u / len;
        }
        EXPECT_NEAR(m.m0, ref[0], 1e-12 * ref[0]) << c.f0 << " " << c.fn;
        EXPECT_NEAR(m.m1, ref[1], 1e-12 * ref[1]) << c.f0 << " " << c.fn;
        EXPECT_NEAR(m.m2, ref[2], 1e-12 * ref[2]) << c.f0 << " " << c.fn;
        // The optimiser's parts: m0 again (8 points, 1e-9), and it against Simpson.
        const segment_parts parts = segment_m0_parts(std::log(c.f0), std::log(c.f1), std::log(c.p0), std::log(c.p1), c.fn, c.z);
        EXPECT_NEAR(parts.i0, ref[0], 1e-9 * ref[0]);
        EXPECT_NEAR(parts.it, ref[3], 1e-9 * ref[0]);
    }
    // Without the oscillator: the area, the house's segment integral.
    const segment_parts area = segment_m0_parts(std::log(50.0), std::log(5000.0), std::log(0.02), std::log(1.5), 0, 0.05);
    EXPECT_NEAR(area.i0, segment_integral(0.02, 1.5, 50, 5000), 1e-10 * area.i0);
}

TEST(moments, the_twelfth_octave_vrs_puts_m0_4_3_percent_low_at_q_10)
{
    // A flat PSD on a grid of 121 points from 10 Hz: at mid-band the grid VRS's
    // mean square (VRS / 3)^2 against the exact m0 of the same PSD.
    const state_ptr st = make_state();
    st->last = 120;
    st->freq[0] = 10;
    for (long i = 1; i <= st->last; ++i) st->freq[i] = st->freq[i - 1] * grid_ratio;
    for (long i = 0; i <= st->last; ++i) st->apsd_sam[i] = 0.04;
    st->dam = 0.05;
    st->ims = 1;
    vrs_sample(*st);
    const long mid = 60;
    const double exact = segment_moments(st->freq[0], 0.04, st->freq[st->last], 0.04, st->freq[mid], 0.05).m0;
    const double grid_ms = (st->vrs_samfine[mid] / 3) * (st->vrs_samfine[mid] / 3);
    EXPECT_NEAR(grid_ms / exact, 1 - 0.043, 0.001);
}

}  // namespace
}  // namespace qv
