// Overall GRMS, dB/octave slopes and the 4-digit rounding of the written values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "envelope/envelope.h"
#include "report/report_support.h"
#include "support.h"

namespace qv::envelope {
namespace {

using test::profile_point;

struct grms_case {
    const char* name;
    std::vector<profile_point> profile;
    double expected;   // GRMS, G
    double tolerance;  // absolute, G
};

// Test names and failure lines show the row by its name.
void PrintTo(const grms_case& c, std::ostream* os) { *os << c.name; }

class grms_cases : public ::testing::TestWithParam<grms_case> {};

TEST_P(grms_cases, match_hand_and_published_values)
{
    const grms_case& c = GetParam();
    std::vector<double> f, p;
    for (const auto& s : c.profile) {
        f.push_back(s.f);
        p.push_back(s.p);
    }
    EXPECT_NEAR(psd_grms(f.data(), p.data(), f.size()), c.expected, c.tolerance);
}

// Hand cases: exact closed forms, so the tolerance is rounding only: 1e-12 of
// the value is some thousand times the error of the few logs and products.
// Published profiles: their GRMS is printed to 3 significant digits
// (two for 6.8), so half a unit of the last printed digit, 0.05 G.
INSTANTIATE_TEST_SUITE_P(
    psd_grms, grms_cases,
    ::testing::Values(
        // Flat 0.04 G^2/Hz, 20 to 2000 Hz: area 0.04 * 1980 = 79.2 G^2.
        grms_case{"flat", {{20, 0.04}, {2000, 0.04}}, std::sqrt(79.2), 1e-12 * 8.9},
        // +3 dB/oct, PSD proportional to f: 0.01 f/100 from 100 to 200 Hz,
        // area 1e-4 (200^2 - 100^2) / 2 = 1.5 G^2.
        grms_case{"plus_3_db_per_octave", {{100, 0.01}, {200, 0.02}}, std::sqrt(1.5), 1e-12 * 1.3},
        // -3 dB/oct (slope -1), 0.02 * 100/f from 100 to 200 Hz: the logarithmic
        // form, area 0.02 * 100 * ln 2 = 2 ln 2 G^2.
        grms_case{"minus_3_db_per_octave", {{100, 0.02}, {200, 0.01}}, std::sqrt(2 * std::log(2.0)), 1e-12 * 1.2},
        // -6 dB/oct, 0.04 (100/f)^2 from 100 to 400 Hz: area 0.04 * 100 (1 - 1/4) = 3 G^2.
        grms_case{"minus_6_db_per_octave", {{100, 0.04}, {400, 0.0025}}, std::sqrt(3.0), 1e-12 * 1.8},
        // Flat then -3 dB/oct then flat: 0.04 (100 - 50) + 0.04 * 100 ln 2 + 0.02 (400 - 200) G^2.
        grms_case{"three_segments",
                  {{50, 0.04}, {100, 0.04}, {200, 0.02}, {400, 0.02}},
                  std::sqrt(2 + 4 * std::log(2.0) + 4),
                  1e-12 * 3.2},
        grms_case{"published_14_1_grms", {{20, 0.026}, {50, 0.16}, {800, 0.16}, {2000, 0.026}}, 14.1, 0.05},
        grms_case{"published_10_0_grms", {{20, 0.013}, {50, 0.08}, {800, 0.08}, {2000, 0.013}}, 10.0, 0.05},
        grms_case{"published_6_8_grms", {{20, 0.01}, {80, 0.04}, {500, 0.04}, {2000, 0.01}}, 6.8, 0.05},
        // A single point has no area.
        grms_case{"single_point", {{100, 0.04}}, 0.0, 0.0},
        // Zeros at one or both ends of a segment add nothing, as in the VRS kernel.
        grms_case{"zero_ends", {{10, 0.0}, {20, 0.0}, {40, 0.01}, {80, 0.01}}, std::sqrt(0.4), 1e-12}),
    test::case_name{});

TEST(slope_db_per_octave, follows_the_level_ratio_per_octave)
{
    // 10 log10 2 = 3.0103 dB: twice the level an octave on; 6.0206 dB: four times.
    const double three_db = 10 * std::log10(2.0);
    struct row {
        double f0, p0, f1, p1, expected;
    };
    const row rows[] = {
        {100, 0.01, 200, 0.02, three_db},     {100, 0.02, 200, 0.01, -three_db},
        {100, 0.01, 200, 0.04, 2 * three_db}, {100, 0.04, 400, 0.01, -three_db},
        {20, 0.16, 80, 0.16, 0.0},
    };
    // Tolerance: rounding of two logs and a quotient, far below 1e-12 dB.
    for (const row& r : rows) {
        EXPECT_NEAR(slope_db_per_octave(r.f0, r.p0, r.f1, r.p1), r.expected, 1e-12)
            << r.f0 << " Hz " << r.p0 << " to " << r.f1 << " Hz " << r.p1;
    }
}

TEST(round_4_digits, rounds_the_asked_way_and_prints_as_itself)
{
    struct row {
        double x;
        int direction;
        double expected;
    };
    const row rows[] = {
        {1234.56, 0, 1235},   {1234.56, 1, 1235},      {1234.56, -1, 1234},   {1234, 1, 1234},
        {1234, -1, 1234},     {9999.7, 1, 10000},      {999.99, 1, 1000},     {1000.01, -1, 1000},
        {1000.01, 1, 1001},   {0.00123412, 1, 0.001235}, {0.00123412, -1, 0.001234}, {0.16, 1, 0.16},
        {0.16, -1, 0.16},     {2.5e-7, 0, 2.5e-7},     {12.345678, -1, 12.34},
    };
    for (const row& r : rows) {
        const double got = round_4_digits(r.x, r.direction);
        EXPECT_EQ(got, r.expected) << r.x << " direction " << r.direction;
        char text[40];
        std::snprintf(text, sizeof text, "%12.4g", got);
        EXPECT_EQ(std::strtod(text, nullptr), got) << "does not print as itself: " << text;
    }
}

}  // namespace
}  // namespace qv::envelope
