// The profile's search on the inputs that once broke it: bands of a grid
// point or two, dampings at the ends of the range and beyond, an SRS whose
// search stayed in the SQP, targets many decades apart; then a seeded
// random sweep over SRS shapes, bands and breakpoint counts. Every case must
// end in seconds (this program's cases have a timeout of 60 s) with a
// profile whose breakpoints ascend within its band and a bound below it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "oscillator/oscillator.h"
#include "profile/problem.h"
#include "profile/requirement_fixture.h"
#include "support.h"
#include "synthesis/moments.h"

namespace qv::profile {
namespace {

using points = std::vector<std::pair<double, double>>;

// Area under straight log-log segments, in closed form: the test's own
// GRMS of a profile.
double closed_form_grms(const breakpoint_psd& p)
{
    double area = 0;
    for (std::size_t j = 0; j + 1 < p.freq.size(); ++j) {
        const double r = p.freq[j + 1] / p.freq[j];
        const double n = std::log(p.level[j + 1] / p.level[j]) / std::log(r);
        area += std::abs(n + 1) < 1e-9 ? p.level[j] * p.freq[j] * std::log(r)
                                       : p.level[j] * p.freq[j] * (std::pow(r, n + 1) - 1) / (n + 1);
    }
    return std::sqrt(area);
}

// The properties of every profile the search returns, checked one by one
// here (not through profile_fault, which the last line holds to them too):
// at most K breakpoints and no more than the band holds, ascending, the
// ends inside the band, finite levels above 0, the GRMS that of the rows,
// the requirement met, the certified bound finite, above 0 and below.
void expect_sound(const requirement& req, const profile_search& search, const profile_result& best,
                  const lower_bound& bound, const std::string& what)
{
    const breakpoint_psd& p = best.profile;
    ASSERT_GE(p.freq.size(), 2u) << what;
    ASSERT_EQ(p.level.size(), p.freq.size()) << what;
    EXPECT_LE(p.freq.size(), static_cast<std::size_t>(search.breakpoints)) << what;
    EXPECT_LE(p.freq.size(), static_cast<std::size_t>(breakpoints_in_band(req.fmin, req.fmax))) << what;
    for (std::size_t j = 0; j < p.freq.size(); ++j) {
        EXPECT_TRUE(std::isfinite(p.freq[j]) && std::isfinite(p.level[j]) && p.level[j] > 0) << what << " row " << j;
        EXPECT_GE(p.freq[j], req.fmin) << what << " row " << j;
        EXPECT_LE(p.freq[j], req.fmax) << what << " row " << j;
        if (j > 0) {
            EXPECT_GT(p.freq[j], p.freq[j - 1]) << what << " row " << j;
        }
    }
    EXPECT_NEAR(best.grms, closed_form_grms(p), 1e-9 * best.grms) << what;
    const std::vector<double> m0 = profile_m0(req, p);
    for (std::size_t i = 0; i < m0.size(); ++i) {
        EXPECT_GE(m0[i], req.m0_min[i] * (1 - 1e-9)) << what << " fn " << req.fn[i];
    }
    EXPECT_TRUE(std::isfinite(bound.grms) && bound.grms > 0) << what << ": bound " << bound.grms;
    EXPECT_LE(bound.grms, best.grms) << what;
    EXPECT_EQ(profile_fault(req, p, best.grms, bound), "") << what;
}

TEST(breakpoints_in_band, half_a_grid_step_apart_by_hand)
{
    // Half a twelfth of an octave is ln 2 / 24 = 0.028881 in ln f.
    struct row {
        double fmin, fmax;
        int fit;
    };
    const row rows[] = {
        {100, 100.5, 2},  // 0.17 gaps: the ends alone
        {100, 105, 2},    // ln 1.05 = 0.04879: 1.69 gaps
        {100, 106, 3},    // ln 1.06 = 0.05827: 2.02 gaps
        {100, 120, 7},    // ln 1.2 = 0.18232: 6.31 gaps
        {100, 200, 24},   // 24 gaps exactly, the last a hair short of its spacing: 23 kept
        {1, 1e6, 100},    // 478 gaps, held at 100
    };
    for (const row& r : rows) EXPECT_EQ(breakpoints_in_band(r.fmin, r.fmax), r.fit) << r.fmin << " to " << r.fmax;
}

TEST(profile_search, bands_of_a_grid_point_or_two_take_no_more_breakpoints_than_they_hold)
{
    // The SRS of two grid points (100 and 105.9 Hz), alone and with
    // a band of 100 to 105 Hz, and a wide SRS narrowed to that band: the
    // starts used to place breakpoints below the band's first end (100,
    // 97.15, 101.5, 105.9 Hz) and read past the layout of the level below.
    struct run {
        points srs;
        double fmin, fmax;
        int k;
    };
    const run runs[] = {
        {{{100, 50}, {106, 60}}, 0, 0, 6},
        {{{100, 50}, {106, 60}}, 100, 105, 6},
        {{{100, 50}, {200, 60}}, 100, 105, 6},
        {{{100, 50}, {200, 60}}, 100, 112, 20},
        {{{100, 50}, {2000, 2000}, {10000, 2000}}, 1000, 1100, 20},
    };
    for (const run& r : runs) {
        requirement req = make(r.srs, 10, 10, 0.5);
        if (r.fmin > 0) {
            req.fmin = r.fmin;
            req.fmax = r.fmax;
        }
        profile_search search;
        search.breakpoints = r.k;
        const lower_bound bound = grms_lower_bound(req);
        const profile_result best = best_profile(req, search, bound);
        expect_sound(req, search, best, bound, std::to_string(req.fmin) + " to " + std::to_string(req.fmax) + " Hz");
    }
}

TEST(profile_search, the_plain_srs_that_stayed_in_the_sqp_ends_in_milliseconds)
{
    // 52.038 3.7659 / 93.904 0.0878273, 1 s, 4 breakpoints: a step of the
    // SQP of 1e41 took trials far outside the slope limit, each one costing
    // panels in proportion to its slope; the search ran past 300 s.
    const requirement req = make({{52.038, 3.7659}, {93.904, 0.0878273}}, 10, 1, 0.5);
    profile_search search;
    search.breakpoints = 4;
    const lower_bound bound = grms_lower_bound(req);
    const profile_result best = best_profile(req, search, bound);
    expect_sound(req, search, best, bound, "plain SRS");
    // The SRS falls 51 dB/oct in G^2, past the 24 dB/oct limit: the least
    // profile is one straight segment at the limit.
    EXPECT_NEAR(slope_db_per_octave(best.profile, best.profile.freq.size() - 2), -24, 0.05);
}

TEST(profile_search, dampings_at_the_ends_of_the_range)
{
    // Q 0.51 and Q 1000: the damping ratios 0.98 and 0.0005 that every tool
    // takes, on the three shapes, with few breakpoints and many.
    for (double q : {0.51, 1000.0}) {
        for (const shape* s : {&pyroshock, &transport, &two_knee}) {
            for (int k : {2, 12}) {
                const requirement req = make(s->srs, q, 10, 0.5);
                profile_search search;
                search.breakpoints = k;
                const lower_bound bound = grms_lower_bound(req);
                const profile_result best = best_profile(req, search, bound);
                expect_sound(req, search, best, bound, std::string(s->name) + " Q " + std::to_string(q) + " K " +
                                                           std::to_string(k));
            }
        }
    }
}

TEST(profile_search, dampings_far_below_the_range_end_instead_of_running_on)
{
    // Q 1e15, Q 1e300 and a damping ratio of 1e-320 lie outside what the
    // tools take, but the rooms end on them: the moments' panels once stood
    // still where the pole distance asin(dam) fell below the spacing of
    // doubles. What they give is not asked here, only that they end.
    for (double dam : {damping_from_q(1e15), damping_from_q(1e300), 1e-320}) {
        const double m0 = segment_moments(90, 1, 110, 1, 100, dam).m0;
        EXPECT_FALSE(std::isnan(m0)) << dam;
        const requirement req = make(pyroshock.srs, 10, 10, 0.5);
        requirement light = req;
        light.dam = dam;
        set_targets(light);
        profile_search search;
        search.breakpoints = 3;
        const lower_bound bound = grms_lower_bound(light);
        const profile_result best = best_profile(light, search, bound);
        EXPECT_LE(best.profile.freq.size(), 3u) << dam;
    }
}

TEST(lower_bound, targets_many_decades_apart_still_bound_the_profile)
{
    // 1 G at 100 Hz falling to 1e-6 G and to 1e-30 G at 1 kHz: the targets
    // span 12 and 60 decades; the bound's rows, scaled by the columns' largest
    // entries alone, fell below the simplex's pivot tolerance, the programme
    // came out infeasible and the bound 0 ("inf dB above it").
    for (double low : {1e-6, 1e-30}) {
        const requirement req = make({{100, 1}, {1000, low}}, 10, 10, 0.5);
        profile_search search;
        const lower_bound bound = grms_lower_bound(req);
        const profile_result best = best_profile(req, search, bound);
        expect_sound(req, search, best, bound, "1 G to " + std::to_string(low) + " G");
        // The lowest natural frequency alone needs m0_min[0] at the peak of
        // its transmissibility: the bound is at least nearly that.
        const double tmax = transmissibility(transmissibility_peak_ratio(req.dam), req.dam);
        EXPECT_GE(bound.grms, std::sqrt(req.m0_min[0] / tmax) * (1 - 1e-3)) << low;
    }
}

// Draws in [0, 1) from a 64-bit linear congruential generator: the same on
// every platform.
struct uniform {
    std::uint64_t seed;
    double operator()()
    {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    }
};

TEST(profile_properties, random_srs_shapes_bands_and_breakpoint_counts)
{
    // 40 cases of one seed: 2 to 4 SRS points, from 5 to 500 Hz, each the
    // one before times 2^(1/12 .. 3 octaves), at 0.01 to 1000 G; the grid's
    // band or a part of it from 1/100 of an octave to the whole; 2 to 9
    // breakpoints; Q from 0.51 to 1000; fn T of 10 cycles or more.
    uniform u{27};
    const double qs[] = {0.51, 2, 10, 50, 1000};
    for (int c = 0; c < 40; ++c) {
        points srs;
        const double f_first = 5 * std::pow(100.0, u());
        double f = f_first;
        const int n = 2 + static_cast<int>(u() * 3);
        for (int j = 0; j < n; ++j) {
            srs.push_back({f, 0.01 * std::pow(1e5, u())});
            f *= std::pow(2.0, 1.0 / 12 + u() * (3 - 1.0 / 12));
        }
        const double q = qs[static_cast<std::size_t>(u() * 5)];
        const double duration = std::max(1 + 59 * u(), 2 * min_cycles / f_first);
        requirement req = make(srs, q, duration, 0.1 + 0.8 * u());
        if (req.fn.size() < 2) continue;
        if (u() < 0.5) {
            const double span = std::log2(req.fmax / req.fmin);
            const double width = std::min(span, 0.01 + u() * span);
            const double from = req.fmin * std::pow(2.0, u() * (span - width));
            req.fmin = from;
            req.fmax = from * std::pow(2.0, width);
        }
        ASSERT_EQ(target_out_of_range(req), req.fn.size()) << "case " << c;
        profile_search search;
        search.breakpoints = 2 + static_cast<int>(u() * 8);
        qv::parallel::pool pool(2);
        search.pool = &pool;
        const lower_bound bound = grms_lower_bound(req);
        const profile_result best = best_profile(req, search, bound);
        char what[200];
        std::snprintf(what, sizeof what, "case %d: %zu points from %g Hz, band %g to %g Hz, Q %g, K %d", c, srs.size(),
                      f_first, req.fmin, req.fmax, q, search.breakpoints);
        expect_sound(req, search, best, bound, what);
    }
}

}  // namespace
}  // namespace qv::profile

namespace qv::test {
namespace {

TEST(profile_cli_bounded, the_plain_srs_ends_with_a_profile)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", "52.038 3.7659\n93.904 0.0878273\n");
    const tool_result r = run_tool(QUORVANE_PROFILE_EXE, dir, "--duration 1 --breakpoints 4 srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"srs.txt", "breakpoint_psd.out"}));
}

}  // namespace
}  // namespace qv::test
