// The predicted probabilities against simulated random tests: the profile's
// records through the house's simulation (the filter bank of src/response),
// and at every binding natural frequency the fraction of tests whose largest
// peak reaches the SRS, against P.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console.h"
#include "oscillator/oscillator.h"
#include "profile/problem.h"
#include "profile/requirement_fixture.h"
#include "simulate/simulate.h"
#include "support.h"

namespace qv::profile {
namespace {

using test::sanitized;

struct check {
    const char* name;
    std::vector<std::pair<double, double>> srs;
    double q, duration, reach;
};

// Finds the best 6-breakpoint profile, corrected by `correction` simulated
// tests (none: the peak model alone), then runs `tests` fresh simulated tests
// of it; returns per binding natural frequency (predicted probability within
// 0.02 of P) the number of standard deviations sqrt(P (1 - P) / tests) by
// which the fraction reaching the SRS falls below P (negative: above).
std::vector<std::pair<double, double>> shortfalls(const check& c, int correction, int tests)
{
    requirement req = make(c.srs, c.q, c.duration, c.reach);
    lower_bound lb = grms_lower_bound(req);
    profile_result best = best_profile(req, {}, lb);
    qv::parallel::pool pool(usable_processors());
    const simulator sim_fn = room_simulator(req, test_record(req), 2026, &pool);
    if (correction > 0) correct_by_simulation(req, {}, lb, best, sim_fn, correction);
    // Fresh tests: those after the correction's.
    std::vector<std::pair<double, double>> out;
    const double sd = std::sqrt(c.reach * (1 - c.reach) / tests);
    for (const simulated_reach& r : check_by_simulation(req, best.profile, sim_fn, static_cast<std::uint64_t>(correction), tests)) {
        out.push_back({r.fn, (c.reach - r.fraction) / sd});
    }
    return out;
}

TEST(simulated_reach, binding_natural_frequencies_reach_the_srs_with_probability_p)
{
    // A transport-like SRS, Q 25, 10 s, P 0.9: the peak model alone leaves
    // the lowest natural frequencies 3 to 8 standard deviations short (0.80
    // to 0.85 of the tests); corrected by 200 simulated tests, 400 fresh
    // tests reach the SRS in P of them, within 3 standard deviations. (Under
    // the sanitizers a tenth of the tests, the same tolerance in standard
    // deviations of the fewer tests.)
    const check c{"transport Q 25, 10 s, P 0.9", transport.srs, 25, 10, 0.9};
    //
    // The correction sets each binding target where 200 tests reached it in
    // P of them, itself a binomial estimate: the fresh fraction then scatters
    // about P with variance P (1 - P) (1/200 + 1/400), sqrt(1 + 400/200) =
    // 1.73 times the check's own standard deviation. Three of those.
    const int share = sanitized ? 10 : 1;
    const int correction = 200 / share, tests = 400 / share;
    const double limit = 3.0 * std::sqrt(1.0 + static_cast<double>(tests) / correction);
    for (const auto& [f, sd] : shortfalls(c, correction, tests)) EXPECT_LE(sd, limit) << c.name << " at " << f << " Hz";
}

// The SRS's last frequency is the engineer's top frequency: the natural
// frequencies of the requirement end at it, and an oscillator there reaches
// the SRS in P of the tests of the profile, the peak model alone. (When they
// ended at the last grid point below it, 9589 Hz on the pyroshock SRS to 10
// kHz, the 10 kHz oscillator of these cases reached its 1500 G in 0.027 of
// the tests, and on the transport SRS to 1000 Hz the 1000 Hz one in 0.40.)
// 300 tests at P 0.9 give a standard
// deviation of sqrt(0.9 0.1 / 300) = 0.017; the share must lie within 3 of
// them of P: not below, and where the top frequency binds (the flat top of
// the pyroshock SRS) not above either, which would be a profile wider than it
// needs; the transport SRS falls to its top, where the profile's slope limit
// leaves it above the SRS (0.98 of the tests). Under the sanitizers a tenth
// of the tests, the same tolerance in their deviations.
TEST(simulated_reach, the_srs_is_reached_at_its_last_frequency)
{
    const check tops[] = {
        {"pyroshock to 10 kHz, 1500 G, Q 10, 1 s, P 0.9", {{100, 100}, {2000, 1500}, {10000, 1500}}, 10, 1, 0.9},
        {"transport to 1000 Hz, Q 25, 10 s, P 0.9", {{5, 2}, {30, 15}, {200, 15}, {1000, 6}}, 25, 10, 0.9},
    };
    const int tests = sanitized ? 30 : 300;
    qv::parallel::pool pool(usable_processors());
    for (const check& c : tops) {
        requirement req = make(c.srs, c.q, c.duration, c.reach);
        const double f_top = c.srs.back().first, a_top = c.srs.back().second;
        ASSERT_EQ(req.fn.back(), f_top) << c.name;
        ASSERT_EQ(req.srs.back(), a_top) << c.name;
        lower_bound lb = grms_lower_bound(req);
        const profile_result best = best_profile(req, {}, lb);
        const simulator sim = room_simulator(req, test_record(req), 2026, &pool);
        const std::vector<double> peaks = sim(best.profile, {f_top}, 0, tests);
        ASSERT_EQ(peaks.size(), static_cast<std::size_t>(tests)) << c.name;
        const double fraction = simulate::fraction_reaching(simulate::sorted_peaks(peaks, 1, 0), a_top);
        const double sd = std::sqrt(c.reach * (1 - c.reach) / tests);
        std::printf("%s: %.3f of %d tests reach %g G at %g Hz (%+.2f sd from P)\n", c.name, fraction, tests, a_top,
                    f_top, (fraction - c.reach) / sd);
        const std::vector<std::size_t> binds = binding(req, best.profile);
        const bool top_binds = !binds.empty() && binds.back() == req.fn.size() - 1;
        EXPECT_GE(fraction, c.reach - 3 * sd) << c.name;
        if (top_binds) {
            EXPECT_LE(fraction, c.reach + 3 * sd) << c.name;
        }
        EXPECT_EQ(top_binds, c.srs.back().second == 1500) << c.name;
    }
}

// The matrix, run by hand (it takes many minutes; with QV_MATRIX_LONG
// set in the environment, the tests of 600 s too, for hours):
//     profile_simulated_test --gtest_also_run_disabled_tests --gtest_filter=*matrix*
TEST(simulated_reach, DISABLED_matrix_of_shapes_probabilities_dampings_and_durations)
{
    // Each shape, each Q and each P, at 10 s; with QV_MATRIX_LONG, the
    // transport SRS at 600 s as well.
    std::vector<check> checks;
    for (const auto& [name, srs] : {std::pair{"pyroshock 10 s", pyroshock.srs}, std::pair{"two-knee 10 s", two_knee.srs},
                                    std::pair{"transport 10 s", transport.srs}}) {
        for (double q : {10.0, 25.0}) {
            for (double p : {0.5, 0.9}) checks.push_back({name, srs, q, 10, p});
        }
    }
    if (std::getenv("QV_MATRIX_LONG") != nullptr) {
        for (double q : {10.0, 25.0}) {
            for (double p : {0.5, 0.9}) checks.push_back({"transport 600 s", transport.srs, q, 600, p});
        }
    }
    // The correction as the tool runs it: four times the check's tests. The
    // corrected shares must lie within 3 deviations of P either way.
    for (const check& c : checks) {
        double worst_model = -99, worst = -99, beyond = 99;
        for (const auto& fs : shortfalls(c, 0, 400)) worst_model = std::max(worst_model, fs.second);
        for (const auto& fs : shortfalls(c, correction_tests_per_check * 400, 400)) {
            worst = std::max(worst, fs.second);
            beyond = std::min(beyond, fs.second);
        }
        std::printf("MATRIX %s Q %g P %g: worst shortfall %+.2f sd by the model alone; corrected, from %+.2f to"
                    " %+.2f sd\n",
                    c.name, c.q, c.reach, worst_model, worst, beyond);
        EXPECT_LE(worst, 3.0) << c.name << " Q " << c.q << " P " << c.reach;
        EXPECT_GE(beyond, -3.0) << c.name << " Q " << c.q << " P " << c.reach;
    }
}

// The matrix at 10 s again, each corrected profile's binding shares in the
// check's 400 tests beside their shares in the 4000 tests after them, which
// estimate the true probability within a third of the check's deviation: a
// share of the check beyond 3 deviations is told apart as the check's own
// scatter (the truth near P) or the profile's (the truth beyond). Run by
// hand, like the matrix:
//     profile_simulated_test --gtest_also_run_disabled_tests --gtest_filter=*again*
TEST(simulated_reach, DISABLED_matrix_again_with_4000_fresh_tests)
{
    qv::parallel::pool pool(usable_processors());
    const int correction = correction_tests_per_check * 400;
    for (const shape* sh : {&pyroshock, &two_knee, &transport}) {
        const char* const name = sh->name;
        for (double q : {10.0, 25.0}) {
            for (double p : {0.5, 0.9}) {
                requirement req = make(sh->srs, q, 10, p);
                lower_bound lb = grms_lower_bound(req);
                profile_result best = best_profile(req, {}, lb);
                const simulator sim = room_simulator(req, test_record(req), 2026, &pool);
                correct_by_simulation(req, {}, lb, best, sim, correction);
                const auto check = check_by_simulation(req, best.profile, sim, correction, 400);
                const auto fresh = check_by_simulation(req, best.profile, sim, correction + 400, 4000);
                ASSERT_EQ(check.size(), fresh.size());
                const double sd = std::sqrt(p * (1 - p) / 400);
                double lo = 99, hi = -99;
                for (std::size_t k = 0; k < check.size(); ++k) {
                    const double in_check = (check[k].fraction - p) / sd, in_fresh = (fresh[k].fraction - p) / sd;
                    lo = std::min(lo, in_fresh);
                    hi = std::max(hi, in_fresh);
                    if (std::fabs(in_check) > 3) {
                        std::printf("AGAIN %s 10 s Q %g P %g at %.1f Hz: %+.2f sd in the check, %+.2f in 4000 fresh"
                                    " tests\n",
                                    name, q, p, check[k].fn, in_check, in_fresh);
                    }
                    // Never below P by more than the check's 3 deviations.
                    EXPECT_GE(in_fresh, -3.0) << name << " Q " << q << " P " << p << " at " << check[k].fn << " Hz";
                }
                std::printf("AGAIN %s 10 s Q %g P %g: %zu binding, in 4000 fresh tests from %+.2f to %+.2f of the"
                            " check's deviations\n",
                            name, q, p, check.size(), lo, hi);
            }
        }
    }
}

}  // namespace
}  // namespace qv::profile
