// The breakpoint envelope: it covers the PSD as written, its GRMS never rises
// when more breakpoints are allowed, a PSD that is itself a breakpoint
// profile is recovered, its least area matches an exhaustive search of the
// test's own with 2 and 3 breakpoints, and it reaches the figures of three
// runs of quorvane worked out by an independent search.
#include "envelope/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "report/report_support.h"
#include "support.h"

namespace qv::envelope {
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

// The exhaustive search of the test, written apart from the code under test:
// breakpoints on grid points at their exact frequencies, every middle grid
// point tried. With one level held, the others of 2 or 3 breakpoints are each
// the least that covers their own segment (a lower outer level only lowers
// the area), so the least area is a function of that one level, convex (the
// least over the others of a convex function under linear rows), found by
// golden-section search; the areas by the closed form of report_support.h.
//
// The least level at grid point b of a segment from grid point a at level ya
// that covers the points after a up to b (either side of a), all in ln: a
// point at the share w of the way asks ya + (level - ya) w >= its own.
double least_far_end(const std::vector<double>& x, const std::vector<double>& y, std::size_t a, std::size_t b,
                     double ya)
{
    double need = -HUGE_VAL;
    for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i) {
        if (i != a) need = std::max(need, ya + (y[i] - ya) * (x[b] - x[a]) / (x[i] - x[a]));
    }
    return need;
}

// Least of a convex function on [lo, hi]: golden-section search to 1e-9.
double golden_least(const std::function<double(double)>& f, double lo, double hi)
{
    const double r = (std::sqrt(5.0) - 1) / 2;
    double a = lo, b = hi, c = b - r * (b - a), d = a + r * (b - a);
    double fc = f(c), fd = f(d);
    while (b - a > 1e-9) {
        if (fc < fd) {
            b = d, d = c, fd = fc, c = b - r * (b - a), fc = f(c);
        } else {
            a = c, c = d, fc = fd, d = a + r * (b - a), fd = f(d);
        }
    }
    return std::min({fc, fd, f(lo)});
}

// Least GRMS over all envelopes of exactly k = 2 or 3 breakpoints on grid points.
double exhaustive_grms(const psd_case& c, int k)
{
    const std::size_t n = c.freq.size();
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::log(c.freq[i]);
        y[i] = std::log(c.psd[i]);
    }
    const auto area = [&](const std::vector<std::size_t>& at, const std::vector<double>& level) {
        std::vector<profile_point> pts;
        for (std::size_t j = 0; j < at.size(); ++j) pts.push_back({c.freq[at[j]], std::exp(level[j])});
        return test::profile_area(pts);
    };
    // The held level runs from the point's own value up to e^25 above it.
    double best = HUGE_VAL;
    if (k == 2) {
        best = golden_least([&](double y0) { return area({0, n - 1}, {y0, least_far_end(x, y, 0, n - 1, y0)}); },
                            y[0], y[0] + 25);
    } else {
        for (std::size_t m = 1; m + 1 < n; ++m) {
            const auto with_middle = [&](double ym) {
                return area({0, m, n - 1}, {least_far_end(x, y, m, 0, ym), ym, least_far_end(x, y, m, n - 1, ym)});
            };
            best = std::min(best, golden_least(with_middle, y[m], y[m] + 25));
        }
    }
    return std::sqrt(best);
}

// On a few dozen rows, with exactly 2 and with at most 3 breakpoints, the
// envelope's GRMS is the exhaustive search's to the rounding of what is
// written: the levels rounded up by up to 1e-3 and the outer frequencies
// moved out by up to 5e-4 raise the area by about 1.5e-3 at most, the GRMS by
// 7.5e-4; never lower but by the inner frequencies' rounding (1e-4 allowed).
TEST(psd_envelope, has_the_least_area_that_an_exhaustive_search_finds)
{
    const std::vector<psd_case> cases = {
        ragged("ragged_30", 20, 30, 4242u, false),
        ragged("ragged_36", 50, 36, 31337u, false),
        sampled("profile_14_1", profile_14_1),
        // A peak between two troughs: the two-breakpoint line must tilt about it.
        sampled("notch_peak", {{20, 0.001}, {60, 0.05}, {150, 0.0005}, {400, 0.02}, {500, 0.002}}),
    };
    for (const psd_case& c : cases) {
        for (int k : {2, 3}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(k) + " breakpoints");
            const breakpoint_psd bp = psd_envelope(c.freq, c.psd, k);
            check_envelope(c, bp, k);
            const double got = psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size());
            // At most 3: fewer are taken when a third gains under 0.1 % of area.
            double expected = exhaustive_grms(c, k);
            if (k == 3) expected = std::min(expected, exhaustive_grms(c, 2));
            EXPECT_LE(got, expected * (1 + 7.5e-4) * (k == 3 ? 1.0005 : 1.0)) << got << " against " << expected;
            EXPECT_GE(got, expected * (1 - 1e-4)) << got << " against " << expected;
        }
    }
}

// The figures of three runs, worked out by an independent search: quorvane's
// three-sigma PSD at Q 10 of the SRS (20 Hz 5 G, 300 Hz 80 G, 3000 Hz 80 G,
// 10 kHz 20 G) is covered by the line (20 Hz, 4.196) to (10240 Hz, 0.003926)
// at 19.25 GRMS, and with a middle breakpoint at 302 Hz at 14.7 GRMS; the
// example run of docs/quorvane-report.md (examples/pyroshock.txt) by two
// breakpoints at 417.8 GRMS. With 4 breakpoints, a search of every pair of
// inner grid points (scipy's SLSQP on the levels, run apart from this code)
// finds 13.212 GRMS for the first (302 and 3044 Hz) and 276.3 for the
// example (2016 and 9589 Hz). quorvane-report must reach them (within the
// 4-digit rounding of its file, 8e-4 of the GRMS, and for the figure given to
// 3 digits, below 14.75), and its file must cover every row of psd.out.
TEST(psd_envelope, reaches_the_figures_of_an_independent_search_on_quorvane_runs)
{
    struct run_case {
        const char* srs;  // the SRS file's text, or the example's path
        int breakpoints;
        double most;      // GRMS
    };
    const std::string example = QUORVANE_SOURCE_DIR "/examples/pyroshock.txt";
    const std::string knees = "20 5\n300 80\n3000 80\n10000 20\n";
    for (const run_case& r : {run_case{"knees", 2, 19.25 * 1.0008}, run_case{"knees", 3, 14.75},
                              run_case{"knees", 4, 13.212 * 1.0008}, run_case{"example", 2, 417.8 * 1.0008},
                              run_case{"example", 4, 276.3 * 1.0008}}) {
        SCOPED_TRACE(std::string(r.srs) + ", " + std::to_string(r.breakpoints) + " breakpoints");
        test::scratch_dir dir;
        std::string srs_path = example;
        if (std::string(r.srs) == "knees") {
            test::write_file(dir / "srs.txt", knees);
            srs_path = "srs.txt";
        }
        ASSERT_EQ(test::run_quorvane(dir, srs_path + "\n1\n2\n10\n").status, 0);
        const std::string report = test::in_folder(dir.path()) + test::quoted(QUORVANE_REPORT_EXE) +
                                   " --q 10 --no-plot --breakpoints " + std::to_string(r.breakpoints) +
                                   " > report.txt 2> report.err";
        ASSERT_EQ(test::system_status(report), 0) << test::read_file(dir / "report.err");

        psd_case c{r.srs, {}, {}};
        std::vector<profile_point> envelope;
        double f = 0, p = 0;
        for (std::ifstream in(dir / "psd.out"); in >> f >> p;) {
            c.freq.push_back(f);
            c.psd.push_back(p);
        }
        for (std::ifstream in(dir / "psd_breakpoints.out"); in >> f >> p;) envelope.push_back({f, p});
        ASSERT_EQ(envelope.size(), static_cast<std::size_t>(r.breakpoints));
        EXPECT_LE(std::sqrt(test::profile_area(envelope)), r.most);
        for (std::size_t i = 0; i < c.freq.size(); ++i) {
            EXPECT_GE(test::profile_level(envelope, c.freq[i]) * (1 + 1e-9), c.psd[i]) << "row at " << c.freq[i] << " Hz";
        }
    }
}

}  // namespace
}  // namespace qv::envelope
