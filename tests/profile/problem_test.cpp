// The profile's requirement, its certified lower bound and the breakpoint
// search, against closed forms, the issue's figures and the properties that
// every result must have.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oscillator/oscillator.h"
#include "profile/problem.h"
#include "profile/requirement_fixture.h"
#include "synthesis/vrs.h"

namespace qv::profile {
namespace {

TEST(requirement, the_target_rms_gives_the_stated_probability)
{
    const requirement req = make({{20, 5}, {2000, 500}}, 10, 60, 0.9);
    for (std::size_t i = 0; i < req.fn.size(); i += 10) {
        EXPECT_NEAR(reach_probability(req.srs[i], req.m0_min[i], req.fn[i], req.dam, req.duration), 0.9, 1e-10);
        // The probability rises with the response.
        EXPECT_GT(reach_probability(req.srs[i], req.m0_min[i] * 1.01, req.fn[i], req.dam, req.duration), 0.9);
    }
}

TEST(lower_bound, one_natural_frequency_is_fed_at_the_peak_of_its_transmissibility)
{
    // One oscillator: the least area that gives m0 >= c puts all of it where
    // trans is largest, area = c / trans(rho_p). Two oscillators three octaves
    // apart share nothing but their tails; the bound is at most their sum.
    requirement req;
    req.dam = 0.05;
    req.duration = 60;
    req.reach = 0.5;
    req.fn = {400};
    req.srs = {100};
    req.fmin = 100;
    req.fmax = 1600;
    set_targets(req);
    const double tmax = transmissibility(transmissibility_peak_ratio(0.05), 0.05);
    const double exact = std::sqrt(req.m0_min[0] / tmax);
    const lower_bound lb = grms_lower_bound(req);
    EXPECT_LE(lb.grms, exact * (1 + 1e-12));
    EXPECT_GE(lb.grms, exact * (1 - 1e-3));
    EXPECT_GE(lb.lp_grms, lb.grms * (1 - 1e-12));
}

TEST(profile, meets_the_requirement_within_the_slope_limit_and_above_the_bound)
{
    struct run {
        const shape* s;
        double q, duration, reach;
        int k;
        double slope;
    };
    const run runs[] = {
        {&pyroshock, 10, 60, 0.5, 6, 24}, {&transport, 25, 600, 0.9, 4, 12}, {&two_knee, 10, 10, 0.9, 5, 24},
    };
    for (const run& r : runs) {
        const requirement req = make(r.s->srs, r.q, r.duration, r.reach);
        const lower_bound lb = grms_lower_bound(req);
        profile_search search;
        search.breakpoints = r.k;
        search.max_slope = r.slope;
        const profile_result best = best_profile(req, search, lb);
        const breakpoint_psd& p = best.profile;
        ASSERT_GE(p.freq.size(), 2u) << r.s->name;
        ASSERT_LE(p.freq.size(), static_cast<std::size_t>(r.k)) << r.s->name;
        EXPECT_GE(p.freq.front(), req.fmin) << r.s->name;
        EXPECT_LE(p.freq.back(), req.fmax) << r.s->name;
        for (std::size_t j = 0; j + 1 < p.freq.size(); ++j) {
            EXPECT_LE(std::abs(slope_db_per_octave(p, j)), r.slope) << r.s->name << " segment " << j;
        }
        const std::vector<double> m0 = profile_m0(req, p);
        for (std::size_t i = 0; i < m0.size(); ++i) EXPECT_GE(m0[i], req.m0_min[i]) << r.s->name << " " << req.fn[i];
        EXPECT_GE(best.grms, lb.grms) << r.s->name;
        EXPECT_NEAR(best.grms, psd_grms(p), 1e-12 * best.grms);
    }
}

TEST(profile, the_issue_figures_of_the_pyroshock_srs)
{
    // Q 10, 60 s: the independent implementation's 6-breakpoint profiles are
    // 142.3 GRMS at P 0.5 and 149.5 at P 0.9, 0.08 to 0.10 dB above its bound;
    // ours must be within 0.2 dB of them (its slope limit and band unknown).
    for (const auto& [reach, theirs] : {std::pair{0.5, 142.3}, std::pair{0.9, 149.5}}) {
        const requirement req = make(pyroshock.srs, 10, 60, reach);
        const lower_bound lb = grms_lower_bound(req);
        const profile_result best = best_profile(req, {}, lb);
        EXPECT_NEAR(20 * std::log10(best.grms / theirs), 0, 0.2) << reach;
        EXPECT_LT(20 * std::log10(best.grms / lb.grms), 0.2) << reach;
    }
}

// A stand-in for the simulated tests: the peak model's distribution of the
// largest peak, times bias(fn). Test t of N peaks at the model's quantile
// (t + 1/2) / N of the profile's own response, so that the peaks scale with
// its RMS as simulated ones do; with N odd the median is a test's own peak.
// With `tied`, the middle fifth of the tests peak alike, at the median: the
// share reaching a level then jumps by a fifth as the level passes it.
using bias_fn = double (*)(double fn);
simulator biased_model(const requirement& req, bias_fn bias, bool tied = false)
{
    return [req, bias, tied](const breakpoint_psd& bp, const std::vector<double>& fn, std::uint64_t, int tests) {
        const std::vector<double> m0 = profile_m0(req, bp);
        std::vector<double> peaks;
        for (int t = 0; t < tests; ++t) {
            const double u = tied && std::fabs((t + 0.5) / tests - 0.5) < 0.1 ? 0.5 : (t + 0.5) / tests;
            for (double f : fn) {
                std::size_t i = 0;
                while (req.fn[i] != f) ++i;
                peaks.push_back(bias(f) * peak_quantile(u, m0[i], f, req.dam, req.duration));
            }
        }
        return peaks;
    };
}

// The share of the stand-in's tests reaching the SRS at each binding natural
// frequency of the profile.
std::vector<double> shares(const requirement& req, const breakpoint_psd& p, const simulator& sim, int tests)
{
    std::vector<double> out;
    for (const simulated_reach& r : check_by_simulation(req, p, sim, 0, tests)) out.push_back(r.fraction);
    return out;
}

TEST(profile, simulated_tests_move_the_binding_targets_to_what_the_tests_reach)
{
    // Tests that peak 5 % below or above the model everywhere: a moved target
    // needs 1 / bias^2 of the model's m0 (the peak scales with the RMS),
    // whatever the profile's response was where it was moved, and a per cent
    // or two more for the aim of P plus half a deviation of the tests. Short
    // of the SRS targets are raised (and come down only where the profile's
    // shape then exceeds them), beyond it lowered; each lands in one move, so the correction settles in a few rounds on a
    // profile whose tests reach the SRS in P of them (to one test) at every
    // binding frequency, and no more than P plus a deviation where the
    // profile is at its target.
    const int tests = 201;
    const double sd = std::sqrt(0.25 / tests);
    for (const bias_fn bias : {+[](double) { return 0.95; }, +[](double) { return 1.05; }}) {
        const double b = bias(1);
        requirement req = make(two_knee.srs, 10, 60, 0.5);
        const std::vector<double> before = req.m0_min;
        lower_bound lb = grms_lower_bound(req);
        profile_result best = best_profile(req, {}, lb);
        const double first_grms = best.grms;
        const simulator sim = biased_model(req, bias);
        const target_moves moves = correct_by_simulation(req, {}, lb, best, sim, tests);
        EXPECT_GT(b < 1 ? moves.raised : moves.lowered, 0) << b;
        if (b > 1) {
            EXPECT_EQ(moves.raised, 0);
        }
        EXPECT_LE(moves.rounds, 4) << b;
        EXPECT_EQ(moves.whole_raise, 1) << b;
        for (std::size_t i = 0; i < req.fn.size(); ++i) {
            if (req.m0_min[i] != before[i]) {
                EXPECT_NEAR(req.m0_min[i] * b * b / before[i], 1, 0.03) << req.fn[i];
            }
        }
        const std::vector<double> m0 = profile_m0(req, best.profile);
        const std::vector<std::size_t> at = binding(req, best.profile);
        const std::vector<double> share = shares(req, best.profile, sim, tests);
        for (std::size_t q = 0; q < at.size(); ++q) {
            EXPECT_GE(share[q], 0.5 - 1.0 / tests) << b;
            // Beyond it only where the profile's shape holds the response
            // above the target.
            if (m0[at[q]] <= 1.001 * req.m0_min[at[q]]) {
                EXPECT_LE(share[q], 0.5 + sd) << b;
            }
        }
        for (std::size_t i = 0; i < m0.size(); ++i) EXPECT_GE(m0[i], req.m0_min[i]) << req.fn[i];
        EXPECT_TRUE(b < 1 ? best.grms > first_grms : best.grms < first_grms) << b;
        EXPECT_GE(best.grms, lb.grms);
    }
}

TEST(profile, the_correction_ends_when_its_lowerings_no_longer_move_the_profile)
{
    // Tests that peak 5 % above the model, a fifth of them alike at the
    // median: a target set where P plus half a deviation of them reach it
    // has the tied fifth at the SRS, so more than P plus a deviation reach
    // it, and the tests ask for the target it already has, round after
    // round. The correction stops at the first such round.
    const int tests = 201;
    requirement req = make(two_knee.srs, 10, 60, 0.5);
    lower_bound lb = grms_lower_bound(req);
    profile_result best = best_profile(req, {}, lb);
    const simulator sim = biased_model(req, +[](double) { return 1.05; }, true);
    const target_moves moves = correct_by_simulation(req, {}, lb, best, sim, tests);
    EXPECT_LE(moves.rounds, 3);
    EXPECT_EQ(moves.raised, 0);
    EXPECT_EQ(moves.whole_raise, 1);
}

TEST(profile, the_corrected_profile_is_always_one_the_tests_checked)
{
    // Tests that fall short of the model at the low end and beyond it at the
    // high end, 6 % to 4 % in level: however few the rounds, the profile
    // returned reaches the SRS in P of the tests (to one test) at every
    // binding frequency. With one round there is no new profile to simulate:
    // the first is raised as a whole by its worst shortfall (at most 1 /
    // 0.94^2 in PSD, where the profile's response is no more than its target)
    // and lowers nothing.
    const int tests = 401;
    const bias_fn bias = [](double f) { return 0.94 * std::pow(1.04 / 0.94, std::log(f / 20) / std::log(10000.0 / 20)); };
    for (const double reach : {0.5, 0.9}) {
        for (const int rounds : {1, 2, 6}) {
            requirement req = make(two_knee.srs, 10, 60, reach);
            lower_bound lb = grms_lower_bound(req);
            profile_result best = best_profile(req, {}, lb);
            const double first_grms = best.grms;
            const simulator sim = biased_model(req, bias);
            const target_moves moves = correct_by_simulation(req, {}, lb, best, sim, tests, rounds);
            EXPECT_LE(moves.rounds, rounds);
            for (double share : shares(req, best.profile, sim, tests)) {
                EXPECT_GE(share, reach - 1.0 / tests) << reach << " in " << rounds << " rounds";
            }
            EXPECT_GE(best.grms, lb.grms);
            if (rounds == 1) {
                EXPECT_EQ(moves.lowered, 0);
                EXPECT_GT(moves.whole_raise, 1) << reach;
                EXPECT_LE(moves.whole_raise, 1 / (0.94 * 0.94) * (1 + 1e-9)) << reach;
                EXPECT_NEAR(best.grms / first_grms, std::sqrt(moves.whole_raise), 2e-4) << reach;
            }
        }
    }
}

}  // namespace
}  // namespace qv::profile
