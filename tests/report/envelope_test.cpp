// The breakpoint envelope: it covers the PSD as written, its GRMS never rises
// when more breakpoints are allowed, and a PSD that is itself a breakpoint
// profile is recovered.
#include "report/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "report/report_support.h"
#include "support.h"

namespace qv::report {
namespace {

using test::as_written;
using test::profile_point;

// A published test profile: 14.1 GRMS from 20 to 2000 Hz.
const std::vector<profile_point> profile_14_1 = {{20, 0.026}, {50, 0.16}, {800, 0.16}, {2000, 0.026}};

struct psd_case {
    std::string name;
    std::vector<double> freq;
    std::vector<double> psd;
};

// Test names and failure lines show the row by its name.
void PrintTo(const psd_case& c, std::ostream* os) { *os << c.name; }

// The profile sampled on the quorvane grid from its first breakpoint to
// the first grid point above its last (as quorvane lays a grid), as written.
psd_case sampled(const std::string& name, const std::vector<profile_point>& profile)
{
    psd_case c{name, {}, {}};
    c.freq = test::grid_from(profile.front().f, 1);
    while (c.freq.back() <= profile.back().f) c.freq.push_back(c.freq.back() * test::twelfth_octave);
    for (double f : c.freq) c.psd.push_back(as_written(test::profile_level(profile, f)));
    return c;
}

// A ragged PSD like a synthesised one: a smooth trend times a deterministic
// pseudo-random ripple of up to +-6 dB, and optionally zeros, as written.
psd_case ragged(const std::string& name, double f0, std::size_t n, std::uint32_t seed, bool zeros)
{
    psd_case c{name, test::grid_from(f0, n), {}};
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;  // the Numerical Recipes LCG
        const double u = static_cast<double>(state >> 8) / 16777216.0;  // 0 to 1
        const double trend = 0.01 * std::pow(c.freq[i] / f0, 0.8) / (1 + std::pow(c.freq[i] / (f0 * 200), 2));
        double p = trend * std::pow(10.0, (u - 0.5) * 1.2);
        if (zeros && i % 7 == 3) p = 0;
        c.psd.push_back(as_written(p));
    }
    return c;
}

// The envelope's value at f from its breakpoints as read back from "%12.4g",
// by the test's own power-law interpolation.
double envelope_at(const breakpoint_psd& bp, double f)
{
    std::vector<profile_point> pts;
    for (std::size_t j = 0; j < bp.freq.size(); ++j) pts.push_back({as_written(bp.freq[j]), as_written(bp.level[j])});
    return test::profile_level(pts, f);
}

// Checks everything an envelope of at most k breakpoints must be, naming the
// worst point below the PSD when there is one.
void check_envelope(const psd_case& c, const breakpoint_psd& bp, int k)
{
    SCOPED_TRACE(c.name + ", at most " + std::to_string(k) + " breakpoints");
    ASSERT_GE(bp.freq.size(), 2u);
    ASSERT_LE(bp.freq.size(), static_cast<std::size_t>(k));
    ASSERT_EQ(bp.freq.size(), bp.level.size());
    for (std::size_t j = 0; j < bp.freq.size(); ++j) {
        EXPECT_TRUE(std::isfinite(bp.level[j]) && bp.level[j] > 0) << "level " << j << " = " << bp.level[j];
        EXPECT_EQ(as_written(bp.freq[j]), bp.freq[j]) << "frequency " << j << " is not as written";
        EXPECT_EQ(as_written(bp.level[j]), bp.level[j]) << "level " << j << " is not as written";
        if (j > 0) {
            EXPECT_GT(bp.freq[j], bp.freq[j - 1]) << "breakpoint " << j;
        }
    }
    EXPECT_LE(bp.freq.front(), c.freq.front());
    EXPECT_GE(bp.freq.back(), c.freq.back());
    double worst = HUGE_VAL;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.freq.size(); ++i) {
        const double ratio = envelope_at(bp, c.freq[i]) / c.psd[i];
        if (ratio < worst) {
            worst = ratio;
            at = i;
        }
    }
    // At or above: no tolerance; the envelope keeps a margin of 1e-12 in ln.
    EXPECT_GE(envelope_at(bp, c.freq[at]), c.psd[at])
        << "below the PSD at " << c.freq[at] << " Hz: " << envelope_at(bp, c.freq[at]) << " < " << c.psd[at];
}

class envelope_cases : public ::testing::TestWithParam<psd_case> {};

TEST_P(envelope_cases, covers_the_psd_and_gains_nothing_from_more_breakpoints)
{
    const psd_case& c = GetParam();
    double previous = HUGE_VAL;
    for (int k = 2; k <= 20; ++k) {
        const breakpoint_psd bp = psd_envelope(c.freq, c.psd, k);
        check_envelope(c, bp, k);
        const double g = psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size());
        EXPECT_LE(g, previous) << c.name << ": GRMS rises from " << k - 1 << " to " << k << " breakpoints";
        previous = g;
    }
}

INSTANTIATE_TEST_SUITE_P(
    psd_envelope, envelope_cases,
    ::testing::Values(sampled("profile_14_1", profile_14_1),
                      sampled("profile_6_8", {{20, 0.01}, {80, 0.04}, {500, 0.04}, {2000, 0.01}}),
                      sampled("flat", {{10, 0.04}, {1000, 0.04}}),
                      ragged("ragged", 100, 81, 12345u, false),
                      ragged("ragged_with_zeros", 12.345, 120, 777u, true),
                      ragged("two_points", 100, 2, 1u, false),
                      ragged("three_points", 100, 3, 2u, false),
                      // 1500 points: more than the 513 candidates, so the pruned set is used.
                      ragged("long_grid", 1.0, 1500, 99u, false)),
    test::case_name{});

// The published 14.1 GRMS profile, sampled on the grid, comes back with four
// breakpoints (three segments), each within one grid step of its own.
TEST(psd_envelope, recovers_a_four_breakpoint_profile)
{
    const psd_case c = sampled("profile_14_1", profile_14_1);
    const breakpoint_psd bp = psd_envelope(c.freq, c.psd, 4);
    check_envelope(c, bp, 4);
    ASSERT_EQ(bp.freq.size(), 4u);
    // One grid step, 2^(1/12), plus the 4-digit rounding of the breakpoint
    // frequency as written (at most 5e-4 of it).
    const double step = test::twelfth_octave * (1 + 5e-4);
    for (std::size_t j = 0; j < 4; ++j) {
        const double ratio = bp.freq[j] / profile_14_1[j].f;
        EXPECT_TRUE(ratio <= step && ratio >= 1 / step)
            << "breakpoint " << j << " at " << bp.freq[j] << " Hz, profile " << profile_14_1[j].f << " Hz";
    }
    // GRMS against the closed form of the profile over the same band,
    // 20 Hz to the last grid point (the outer segment extended to it): within
    // 0.5 %, the bound asked of the method.
    std::vector<profile_point> band = profile_14_1;
    band.push_back({c.freq.back(), test::profile_level(profile_14_1, c.freq.back())});
    band.erase(band.end() - 2);
    const double expected = std::sqrt(test::profile_area(band));
    const double got = psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size());
    EXPECT_NEAR(got / expected, 1.0, 0.005) << "envelope " << got << " GRMS, profile " << expected;
    EXPECT_GE(got / expected, 1.0 - 1e-3) << "an envelope cannot hold much less than the PSD it covers";
}

// A PSD that is one power law needs two breakpoints and no excess beyond the
// 4 digits written: each level rounded up by at most 1e-3 of itself.
TEST(psd_envelope, one_power_law_needs_two_breakpoints)
{
    const std::vector<profile_point> slope = {{20, 0.001}, {2000, 0.1}};
    const psd_case c = sampled("plus_3_db", slope);
    const breakpoint_psd bp = psd_envelope(c.freq, c.psd, 6);
    check_envelope(c, bp, 6);
    EXPECT_EQ(bp.freq.size(), 2u);
    const double psd = psd_grms(c.freq.data(), c.psd.data(), c.freq.size());
    const double env = psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size());
    EXPECT_NEAR(env / psd, 1.0, 1e-3);
}

}  // namespace
}  // namespace qv::report
