#include "oscillator/oscillator.h"
#include "synthesis/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "quorvane/steps.h"
#include "spectrum/grid.h"
#include "support.h"
#include "synthesis/vrs.h"

namespace qv {
namespace {


// Grid from f0 by the grid ratio up to f1, target a power law through (f0, a0)
// and (f1, a1), damping ratio dam, three-sigma.
state_ptr target_state(double f0, double a0, double f1, double a1, double dam)
{
    auto st = make_state();
    st->freq[0] = f0;
    long i = 0;
    while (st->freq[i] <= f1) {
        st->freq[i + 1] = st->freq[i] * grid_ratio;
        ++i;
    }
    st->last = i;
    const double slope = std::log(a1 / a0) / std::log(f1 / f0);
    for (long k = 0; k <= st->last; ++k) st->vrs[k] = a0 * std::pow(st->freq[k] / f0, slope);
    st->dam = dam;
    st->q = 1 / (2 * dam);
    st->ims = 1;
    return st;
}

TEST(initial_psd, miles_relation_solved_for_the_psd)
{
    // 100 G at 100 Hz with Q 10: PSD = 100^2 / ((pi/2) 100 10) = 20/pi.
    auto st = make_state();
    st->last = 0;
    st->freq[0] = 100;
    st->vrs[0] = 100;
    st->q = 10;
    initial_psd(*st);
    EXPECT_NEAR(st->apsd_sam[0], 20 / std::numbers::pi, 1e-15 * 6.4);
}

TEST(vrs_compare, raises_low_points_and_keeps_matched_ones)
{
    auto st = make_state();
    st->last = 2;
    const double target[] = {10, 10, 0};
    const double computed[] = {10, 5, 4};
    for (long i = 0; i <= 2; ++i) {
        st->vrs[i] = target[i];
        st->vrs_samfine[i] = computed[i];
        st->apsd_sam[i] = 0.5;
    }
    vrs_compare(*st);
    EXPECT_EQ(st->apsd_sam[0], 0.5);                         // matched: 1^1.2 = 1
    EXPECT_NEAR(st->apsd_sam[1], 0.5 * 2.2973967099940700, 1e-15);  // 2^1.2
    EXPECT_EQ(st->apsd_sam[2], 0);                           // zero target stays zero
}

TEST(synthesize, matches_a_realistic_srs)
{
    // 10 G at 10 Hz rising to 1000 G at 2 kHz, Q 10. A fresh VRS of the final
    // PSD meets the target within 0.01 dB wherever an octave of grid lies on
    // either side; within an octave of the band edges the oscillator misses the
    // excitation beyond the grid and the last correction is felt: 0.25 dB.
    auto st = target_state(10, 10, 2000, 1000, 0.05);
    synthesize(*st);
    auto check = make_state();
    *check = *st;
    vrs_reference(*check);
    for (long i = 0; i <= st->last; ++i) {
        const double db = 20 * std::log10(check->vrs_samfine[i] / st->vrs[i]);
        const bool inner = i >= 12 && i <= st->last - 12;
        EXPECT_LT(std::abs(db), inner ? 0.01 : 0.25) << "at " << st->freq[i] << " Hz";
        EXPECT_GT(st->apsd_sam[i], 0);
    }
}

TEST(synthesize, vrs_belongs_to_the_psd_before_the_last_correction)
{
    // Undo the last correction: P30 = P31 / (target / VRS(P30))^1.2. The VRS of
    // that PSD must be what the stage left, within the rounding of the undo.
    auto st = target_state(20, 5, 2000, 100, 0.05);
    synthesize(*st);
    auto before = make_state();
    *before = *st;
    for (long i = 0; i <= st->last; ++i) {
        before->apsd_sam[i] = st->apsd_sam[i] / std::pow(st->vrs[i] / st->vrs_samfine[i], 1.2);
    }
    vrs_reference(*before);
    double worst = 0;
    for (long i = 0; i <= st->last; ++i) {
        worst = std::max(worst, std::abs(before->vrs_samfine[i] / st->vrs_samfine[i] - 1));
    }
    EXPECT_LT(worst, 1e-13);

    // ...and it is not the VRS of the final PSD.
    auto after = make_state();
    *after = *st;
    vrs_reference(*after);
    bool differs = false;
    for (long i = 0; i <= st->last; ++i) differs = differs || after->vrs_samfine[i] != st->vrs_samfine[i];
    EXPECT_TRUE(differs);
}

TEST(synthesize, doubling_the_srs_quadruples_the_psd_exactly)
{
    auto one = target_state(10, 3, 3000, 300, 0.05);
    auto two = make_state();
    *two = *one;
    for (long i = 0; i <= one->last; ++i) two->vrs[i] = 2 * one->vrs[i];
    synthesize(*one);
    synthesize(*two);
    for (long i = 0; i <= one->last; ++i) {
        EXPECT_EQ(two->apsd_sam[i], 4 * one->apsd_sam[i]) << i;
        EXPECT_EQ(two->vrs_samfine[i], 2 * one->vrs_samfine[i]) << i;
    }
}

// psd_below_range: the first grid point with a target above 0 whose PSD or
// VRS lies below DBL_MIN (2.2250738585072014e-308), subnormal or 0; a zero
// target with a zero PSD is no fault, nor is a value that is not finite.
TEST(psd_below_range, finds_the_first_value_below_the_normal_doubles)
{
    struct row {
        const char* name;
        std::vector<double> vrs, psd, vrs_samfine;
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
    for (const row& r : rows) {
        auto st = make_state();
        st->last = static_cast<long>(r.vrs.size()) - 1;
        for (std::size_t i = 0; i < r.vrs.size(); ++i) {
            st->vrs[i] = r.vrs[i];
            st->apsd_sam[i] = r.psd[i];
            st->vrs_samfine[i] = r.vrs_samfine[i];
        }
        EXPECT_EQ(psd_below_range(*st), r.expected) << r.name;
    }
}

}  // namespace
}  // namespace qv
