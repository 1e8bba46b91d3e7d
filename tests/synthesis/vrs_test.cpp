#include "oscillator/oscillator.h"
#include "synthesis/vrs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "quorvane/steps.h"
#include "spectrum/grid.h"
#include "support.h"
#include "synthesis/synthesis.h"

namespace qv {
namespace {


// A state with a grid of n points from f0 by the grid ratio, a flat PSD `level`.
state_ptr flat_psd(double f0, long n, double level, double dam, int ims = 1)
{
    auto st = make_state();
    st->last = n - 1;
    st->freq[0] = f0;
    for (long i = 1; i < n; ++i) st->freq[i] = st->freq[i - 1] * grid_ratio;
    for (long i = 0; i < n; ++i) st->apsd_sam[i] = level;
    st->dam = dam;
    st->ims = ims;
    return st;
}

TEST(vrs, two_point_worked_case)
{
    // dam 0.05, 100 Hz and 100 * 2^(1/12) Hz at 0.01 G^2/Hz, three-sigma: the
    // mean squares 3.83852 and 4.26975 G^2 give 5.87764 and 6.19901 G.
    auto st = flat_psd(100, 2, 0.01, 0.05);
    vrs_sample(*st);
    EXPECT_NEAR(st->vrs_samfine[0], 5.87764, 5e-6 * 5.9);  // six digits quoted
    EXPECT_NEAR(st->vrs_samfine[1], 6.19901, 5e-6 * 6.2);
}

TEST(vrs, resonance_transmissibility_is_one_plus_q_squared)
{
    // A single grid point has no segment: GRMS 0 whatever the PSD.
    auto single = flat_psd(100, 1, 1, 0.05);
    single->vrs_samfine[1] = 7;
    vrs_sample(*single);
    EXPECT_EQ(single->vrs_samfine[0], 0);
    EXPECT_EQ(single->vrs_samfine[1], 7);  // beyond last: untouched

    // The response PSD of an oscillator at its own frequency (rho = 1), the
    // term of every VRS sum there: PSD (1 + Q^2), 101 times the PSD at Q = 10.
    EXPECT_NEAR(0.5 * transmissibility(1, 0.05), 0.5 * 101, 1e-13 * 50.5);
}

TEST(vrs, miles_relation_in_mid_band)
{
    // White noise P over a band far wider than the resonance: the mean-square
    // absolute response is (pi/2) fn Q P (1 + 4 dam^2), the Miles relation with
    // its small damping term. The log-log straight segments across the resonance
    // peak (half-power width fn/Q = 1.7 grid steps at Q = 10, 17 at Q = 1) shift
    // the amplitude by about 2 % at Q = 10 and 0.3 % at Q = 1.
    for (const auto& [dam, tolerance] : {std::pair{0.05, 0.03}, std::pair{0.5, 0.005}}) {
        auto st = flat_psd(1, 200, 0.04, dam);  // 1 Hz to 100 kHz
        vrs_sample(*st);
        const double q = 1 / (2 * dam);
        for (long i = 70; i <= 130; i += 12) {  // 57 Hz to 1.8 kHz: four octaves from either end
            const double miles = 3 * std::sqrt(std::numbers::pi / 2 * st->freq[i] * q * 0.04 * (1 + 4 * dam * dam));
            EXPECT_NEAR(st->vrs_samfine[i] / miles, 1, tolerance) << "fn " << st->freq[i] << " Hz, dam " << dam;
        }
    }
}

TEST(vrs, peak_factor_follows_the_method)
{
    auto three = flat_psd(10, 50, 0.1, 0.05, 1);
    auto n_sigma = flat_psd(10, 50, 0.1, 0.05, 2);
    for (long i = 0; i < 50; ++i) n_sigma->nsigma[i] = 4 + 0.01 * static_cast<double>(i);
    vrs_sample(*three);
    vrs_sample(*n_sigma);
    for (long i = 0; i < 50; ++i) {
        EXPECT_DOUBLE_EQ(n_sigma->vrs_samfine[i] / three->vrs_samfine[i], n_sigma->nsigma[i] / 3);
    }
}

TEST(vrs, zero_psd_adds_exactly_zero)
{
    auto zero = flat_psd(10, 40, 0, 0.05);
    vrs_sample(*zero);
    for (long i = 0; i < 40; ++i) EXPECT_EQ(zero->vrs_samfine[i], 0);

    // Zeros at grid points 0 to 9: the VRS is that of the PSD on points 10 up
    // alone, within the fast kernel's 1e-12 (its tables come from the grid it is
    // given); a zero segment that added anything would show far above that.
    auto part = flat_psd(10, 40, 0.2, 0.05);
    auto tail = flat_psd(part->freq[10], 30, 0.2, 0.05);
    for (long i = 0; i < 10; ++i) part->apsd_sam[i] = 0;
    vrs_sample(*part);
    vrs_sample(*tail);
    for (long i = 10; i < 40; ++i) EXPECT_NEAR(part->vrs_samfine[i], tail->vrs_samfine[i - 10], 1e-12 * tail->vrs_samfine[i - 10]) << i;
}

TEST(segment_integral, both_forms_and_the_band)
{
    const double f0 = 100, f1 = 100 * std::numbers::e;  // ln(f1/f0) = 1
    const auto power_law = [&](double s) { return (std::exp(s) * f1 - f0) / (s + 1); };
    // Away from -1: the exact power-law integral of (f/f0)^s.
    for (const double s : {2.0, 0.0, -0.5, -1.0002, -3.0}) {
        EXPECT_NEAR(segment_integral(1, std::exp(s), f0, f1), power_law(s), 1e-12 * power_law(s)) << s;
    }
    // Within the band the logarithmic form r0 f0 ln(f1/f0) = 100 takes over;
    // the power-law form there differs from it by about (s+1)/2 relative.
    for (const double s : {-1.00005, -1.0, -0.99995}) {
        EXPECT_NEAR(segment_integral(1, std::exp(s), f0, f1), 100, 1e-9) << s;
    }
    // Zero at either end or both: exactly 0.
    EXPECT_EQ(segment_integral(0, 3, f0, f1), 0);
    EXPECT_EQ(segment_integral(3, 0, f0, f1), 0);
    EXPECT_EQ(segment_integral(0, 0, f0, f1), 0);
}

}  // namespace
}  // namespace qv
