// The breakpoint PSD against closed forms worked by hand: the area under a
// flat, a sloped and a -1 power-law segment, the slope of known pairs, the
// level midway on log axes, and the 4-digit rounding of written rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "breakpoint_psd/breakpoint_psd.h"

namespace qv {
namespace {

TEST(breakpoint_psd, grms_is_the_root_of_the_exact_area_of_each_power_law)
{
    struct row {
        const char* name;
        breakpoint_psd bp;
        double grms;  // G, the root of the area by hand
    };
    const row rows[] = {
        // 0.04 G^2/Hz from 20 to 2000 Hz: 0.04 * 1980.
        {"flat", {{20, 2000}, {0.04, 0.04}}, std::sqrt(79.2)},
        // p = 0.01 (f/100): (p1 f1 - p0 f0) / 2 = (0.04 * 400 - 0.01 * 100) / 2.
        {"+3 dB/oct", {{100, 400}, {0.01, 0.04}}, std::sqrt(7.5)},
        // p = 10 / f: the logarithmic form, 1 * 10 * ln 10.
        {"slope -1", {{10, 100}, {1, 0.1}}, std::sqrt(10 * std::log(10.0))},
        // Rising p = 0.04 (f/100) from 50 Hz: (0.04 * 100 - 0.02 * 50) / 2 =
        // 1.5; flat 0.04 * 900 = 36; falling at -6 dB/oct, p = 0.04 (1000/f)^2:
        // 0.04 * 1000 (1 - 1000/2000) = 20.
        {"three segments", {{50, 100, 1000, 2000}, {0.02, 0.04, 0.04, 0.01}}, std::sqrt(1.5 + 36 + 20)},
        // Beyond the range of a product: 1e300 G^2/Hz over 1e10 Hz is an area
        // of 1e310, whose root 1e155 is a double.
        {"huge", {{1, 1e10 + 1}, {1e300, 1e300}}, 1e155},
    };
    for (const row& r : rows) {
        EXPECT_NEAR(psd_grms(r.bp), r.grms, 1e-14 * r.grms) << r.name;
        EXPECT_EQ(psd_grms(r.bp), psd_grms(r.bp.freq.data(), r.bp.level.data(), r.bp.freq.size())) << r.name;
    }
    // No area without a segment, nor under levels of 0.
    EXPECT_EQ(psd_grms(breakpoint_psd{{100}, {1}}), 0);
    EXPECT_EQ(psd_grms(breakpoint_psd{{100, 200}, {0, 0}}), 0);
}

TEST(breakpoint_psd, slopes_of_known_pairs_in_db_per_octave)
{
    // Doubling the level over an octave: 10 log10 2 = 3.0103 dB/oct.
    EXPECT_NEAR(slope_db_per_octave(100, 0.01, 200, 0.02), 10 * std::log10(2.0), 1e-14);
    // -30 dB a decade is -30 / log2(10) = -9.0309 dB/oct.
    EXPECT_NEAR(slope_db_per_octave(100, 1, 1000, 0.001), -30 / std::log2(10.0), 1e-13);
    EXPECT_EQ(slope_db_per_octave(20, 0.04, 2000, 0.04), 0);
    // Quotients beyond the range of a double: 1e-300 to 1e300 over 1 to 2 Hz is
    // 6000 dB in an octave.
    EXPECT_NEAR(slope_db_per_octave(1, 1e-300, 2, 1e300), 6000, 1e-9);
    const breakpoint_psd bp{{50, 100, 1000}, {0.02, 0.04, 0.04}};
    EXPECT_NEAR(slope_db_per_octave(bp, 0), 10 * std::log10(2.0), 1e-14);
    EXPECT_EQ(slope_db_per_octave(bp, 1), 0);
}

TEST(breakpoint_psd, the_level_is_the_power_law_through_the_breakpoints_around_it)
{
    const breakpoint_psd bp{{100, 400, 1600}, {0.01, 0.04, 0.01}};
    // Midway on log axes: 200 Hz is an octave up a line of +3 dB/oct; 800 Hz an
    // octave down a line of -3 dB/oct.
    EXPECT_NEAR(breakpoint_level(bp, 200), 0.02, 1e-16);
    EXPECT_NEAR(breakpoint_level(bp, 800), 0.02, 1e-16);
    EXPECT_NEAR(breakpoint_level(bp, 400), 0.04, 1e-17);
    EXPECT_EQ(breakpoint_level(bp, 100), 0.01);
    // A level far beyond the range of the power alone: 1e-300 to 1e300 over an
    // octave, at its middle 1 (by logarithms).
    EXPECT_NEAR(breakpoint_level(breakpoint_psd{{1, 4}, {1e-300, 1e300}}, 2), 1, 1e-12);
}

TEST(breakpoint_psd, rows_round_to_four_digits_that_print_as_themselves)
{
    struct row {
        double x;
        int direction;
        double want;
    };
    const row rows[] = {
        {1234.56, 0, 1235}, {1234.4, 0, 1234},  {1234.01, 1, 1235},   {1234.99, -1, 1234},
        {1234, 1, 1234},    {1234, -1, 1234},   {0.012345, 1, 0.01235}, {0.012345, -1, 0.01234},
        {9999.5, 1, 1e4},   {9999.5, -1, 9999}, {1.797e308, -1, 1.797e308}, {3e-300, 1, 3e-300},
    };
    for (const row& r : rows) {
        const double got = round_4_digits(r.x, r.direction);
        EXPECT_EQ(got, r.want) << r.x << " direction " << r.direction;
        char text[40];
        std::snprintf(text, sizeof text, "%.4g", got);
        EXPECT_EQ(std::strtod(text, nullptr), got) << r.x << " direction " << r.direction;
        if (r.direction > 0) {
            EXPECT_GE(got, r.x);
        }
        if (r.direction < 0) {
            EXPECT_LE(got, r.x);
        }
    }
}

}  // namespace
}  // namespace qv
