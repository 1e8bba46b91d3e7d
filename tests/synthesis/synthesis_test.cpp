#include "oscillator/oscillator.h"
#include "synthesis/synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "synthesis/vrs.h"

namespace qv {
namespace {

// Grid from f0 by the grid ratio to the first point above f1, target a power
// law through (f0, a0) and (f1, a1), damping ratio dam, three-sigma.
struct target_srs_case {
    std::vector<double> freq, target_srs;
    double dam = 0;
    target_srs_case(double f0, double a0, double f1, double a1, double damping) : dam(damping)
    {
        freq.push_back(f0);
        while (freq.back() <= f1) freq.push_back(freq.back() * grid_ratio);
        const double slope = std::log(a1 / a0) / std::log(f1 / f0);
        for (const double f : freq) target_srs.push_back(a0 * std::pow(f / f0, slope));
    }
    synthesis_input input() const { return {freq, target_srs, dam, 1 / (2 * dam), {}}; }
};

// The final PSD of the synthesis and the VRS that it leaves.
struct synthesised {
    std::vector<double> psd, vrs;
};
synthesised synthesis_of(const synthesis_input& in)
{
    synthesised out{std::vector<double>(in.freq.size()), std::vector<double>(in.freq.size())};
    synthesize(in, out.psd, out.vrs);
    return out;
}

// The VRS of `psd` on the synthesis's grid and oscillators, the plain way.
std::vector<double> plain_vrs(const synthesis_input& in, const std::vector<double>& psd)
{
    std::vector<double> vrs(psd.size());
    psd_vrs_reference(vrs_input_of(in, psd), vrs);
    return vrs;
}

TEST(initial_psd, miles_relation_solved_for_the_psd)
{
    // 100 G at 100 Hz with Q 10: PSD = 100^2 / ((pi/2) 100 10) = 20/pi.
    const double freq[] = {100}, target[] = {100};
    double psd[1] = {};
    initial_psd(freq, target, 10, psd);
    EXPECT_NEAR(psd[0], 20 / std::numbers::pi, 1e-15 * 6.4);
}

TEST(vrs_compare, raises_low_points_and_keeps_matched_ones)
{
    const double target[] = {10, 10, 0};
    const double computed[] = {10, 5, 4};
    double psd[] = {0.5, 0.5, 0.5};
    vrs_compare(target, computed, psd);
    EXPECT_EQ(psd[0], 0.5);                              // matched: 1^1.2 = 1
    EXPECT_NEAR(psd[1], 0.5 * 2.2973967099940700, 1e-15);  // 2^1.2
    EXPECT_EQ(psd[2], 0);                                // zero target stays zero
}

TEST(synthesize, matches_a_realistic_srs)
{
    // 10 G at 10 Hz rising to 1000 G at 2 kHz, Q 10. A fresh VRS of the final
    // PSD meets the target within 0.01 dB wherever an octave of grid lies on
    // either side; within an octave of the band edges the oscillator misses the
    // excitation beyond the grid and the last correction is felt: 0.25 dB.
    const target_srs_case c(10, 10, 2000, 1000, 0.05);
    const synthesised s = synthesis_of(c.input());
    const std::vector<double> check = plain_vrs(c.input(), s.psd);
    const std::size_t last = c.freq.size() - 1;
    for (std::size_t i = 0; i <= last; ++i) {
        const double db = 20 * std::log10(check[i] / c.target_srs[i]);
        const bool inner = i >= 12 && i <= last - 12;
        EXPECT_LT(std::abs(db), inner ? 0.01 : 0.25) << "at " << c.freq[i] << " Hz";
        EXPECT_GT(s.psd[i], 0);
    }
}

TEST(synthesize, vrs_belongs_to_the_psd_before_the_last_correction)
{
    // Undo the last correction: P30 = P31 / (target / VRS(P30))^1.2. The VRS of
    // that PSD must be what the stage left, within the rounding of the undo.
    const target_srs_case c(20, 5, 2000, 100, 0.05);
    const synthesised s = synthesis_of(c.input());
    std::vector<double> before(s.psd.size());
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = s.psd[i] / std::pow(c.target_srs[i] / s.vrs[i], 1.2);
    const std::vector<double> vrs_before = plain_vrs(c.input(), before);
    double worst = 0;
    for (std::size_t i = 0; i < before.size(); ++i) worst = std::max(worst, std::abs(vrs_before[i] / s.vrs[i] - 1));
    EXPECT_LT(worst, 1e-13);

    // ...and it is not the VRS of the final PSD.
    EXPECT_NE(plain_vrs(c.input(), s.psd), s.vrs);
}

TEST(synthesize, doubling_the_srs_quadruples_the_psd_exactly)
{
    const target_srs_case c(10, 3, 3000, 300, 0.05);
    std::vector<double> doubled = c.target_srs;
    for (double& a : doubled) a *= 2;
    synthesis_input twice = c.input();
    twice.target_srs = doubled;
    const synthesised one = synthesis_of(c.input());
    const synthesised two = synthesis_of(twice);
    for (std::size_t i = 0; i < c.freq.size(); ++i) {
        EXPECT_EQ(two.psd[i], 4 * one.psd[i]) << i;
        EXPECT_EQ(two.vrs[i], 2 * one.vrs[i]) << i;
    }
}

// The n-sigma synthesis takes one peak factor per grid point: with factors of
// 6 in place of 3 everywhere, the PSD that meets the target is a quarter of
// the three-sigma one. The two start from the same Miles estimate, so they
// meet only as the corrections converge: 6.4e-13 relative at worst after 31
// here (measured), held to 1e-11.
TEST(synthesize, peak_factors_per_point_scale_the_psd)
{
    const target_srs_case c(10, 3, 3000, 300, 0.05);
    const std::vector<double> sixes(c.freq.size(), 2 * three_sigma);
    synthesis_input n_sigma = c.input();
    n_sigma.peak.each = sixes;
    const synthesised three = synthesis_of(c.input());
    const synthesised six = synthesis_of(n_sigma);
    double worst = 0;
    for (std::size_t i = 0; i < c.freq.size(); ++i) worst = std::max(worst, std::abs(4 * six.psd[i] / three.psd[i] - 1));
    EXPECT_LT(worst, 1e-11);
    EXPECT_GT(worst, 0);  // not the same iteration scaled: the factors reached the VRS
}

// psd_below_range: the first grid point with a target above 0 whose PSD or
// VRS lies below DBL_MIN (2.2250738585072014e-308), subnormal or 0; a zero
// target with a zero PSD is no fault, nor is a value that is not finite.
TEST(psd_below_range, finds_the_first_value_below_the_normal_doubles)
{
    struct row {
        const char* name;
        std::vector<double> target_srs, psd, vrs;
        long expected;
    };
    const row rows[] = {
        {"all_normal", {1, 2, 3}, {1e-300, 1, 1e300}, {1, 2, 3}, -1},
        {"smallest_normal", {1, 2}, {2.2250738585072014e-308, 1}, {1, 2}, -1},
        {"subnormal_psd", {1, 2, 3}, {1, 2.2250738585072009e-308, 4.9e-324}, {1, 2, 3}, 1},
        {"zero_psd_at_a_target", {1, 2}, {1, 0}, {1, 2}, 1},
        {"zero_psd_at_a_zero_target", {1, 0}, {1, 0}, {1, 0}, -1},
        {"subnormal_vrs", {1, 2}, {1, 1}, {1, 1e-310}, 1},
        {"not_finite_left_to_the_writer", {1, 2}, {INFINITY, NAN}, {1, 2}, -1},
    };
    for (const row& r : rows) EXPECT_EQ(psd_below_range(r.target_srs, r.psd, r.vrs), r.expected) << r.name;
}

}  // namespace
}  // namespace qv
