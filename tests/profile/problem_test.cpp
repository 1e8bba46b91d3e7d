// The profile's requirement, its certified lower bound and the breakpoint
// search, against closed forms, the issue's figures and the properties that
// every result must have.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oscillator/oscillator.h"
#include "profile/problem.h"
#include "synthesis/vrs.h"

namespace qv::profile {
namespace {

// The requirement of an SRS given as power-law points, on the twelfth-octave
// grid from its first frequency to its last.
requirement make(const std::vector<std::pair<double, double>>& srs, double q, double duration, double reach)
{
    requirement req;
    req.dam = damping_from_q(q);
    req.duration = duration;
    req.reach = reach;
    for (double f = srs.front().first; f <= srs.back().first * (1 + 1e-4); f *= grid_ratio) {
        std::size_t j = 0;
        while (j + 2 < srs.size() && f >= srs[j + 1].first) ++j;
        const double s = std::log(srs[j + 1].second / srs[j].second) / std::log(srs[j + 1].first / srs[j].first);
        req.fn.push_back(f);
        req.srs.push_back(srs[j].second * std::pow(f / srs[j].first, s));
    }
    req.fmin = req.fn.front();
    req.fmax = req.fn.back();
    set_targets(req);
    return req;
}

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

struct shape {
    const char* name;
    std::vector<std::pair<double, double>> srs;
};

const shape pyroshock{"pyroshock", {{100, 50}, {2000, 2000}, {10000, 2000}}};
const shape transport{"transport", {{5, 2}, {30, 15}, {200, 15}, {500, 6}}};
const shape two_knee{"two_knee", {{20, 5}, {300, 80}, {3000, 80}, {10000, 20}}};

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
        const breakpoint_profile& p = best.profile;
        ASSERT_GE(p.freq.size(), 2u) << r.s->name;
        ASSERT_LE(p.freq.size(), static_cast<std::size_t>(r.k)) << r.s->name;
        EXPECT_GE(p.freq.front(), req.fmin) << r.s->name;
        EXPECT_LE(p.freq.back(), req.fmax) << r.s->name;
        for (std::size_t j = 0; j + 1 < p.freq.size(); ++j) {
            EXPECT_LE(std::abs(slope_db(p, j)), r.slope) << r.s->name << " segment " << j;
        }
        const std::vector<double> m0 = profile_m0(req, p);
        for (std::size_t i = 0; i < m0.size(); ++i) EXPECT_GE(m0[i], req.m0_min[i]) << r.s->name << " " << req.fn[i];
        EXPECT_GE(best.grms, lb.grms) << r.s->name;
        EXPECT_NEAR(best.grms, profile_grms(p), 1e-12 * best.grms);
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

TEST(profile, simulated_tests_move_the_binding_targets_to_what_the_tests_reach)
{
    // A simulator whose every test peaks at `scale` of the SRS at every
    // natural frequency: one round moves the m0 target of each binding
    // frequency by 1 / scale^2 (the peak scales with the RMS) and leaves the
    // others. Short of the SRS (0.95) the targets are raised; always beyond
    // it (1.05: every test reaches it, more than P plus three deviations)
    // they are lowered. The new profile meets the corrected requirement.
    for (const double scale : {0.95, 1.05}) {
        requirement req = make(transport.srs, 10, 10, 0.5);
        lower_bound lb = grms_lower_bound(req);
        profile_result best = best_profile(req, {}, lb);
        const std::vector<std::size_t> at = binding(req, best.profile);
        const std::vector<double> before = req.m0_min;
        const simulator scaled = [&req, scale](const breakpoint_profile&, const std::vector<double>& fn, std::uint64_t,
                                               int tests) {
            std::vector<double> peaks;
            for (int t = 0; t < tests; ++t) {
                for (double f : fn) {
                    std::size_t i = 0;
                    while (req.fn[i] != f) ++i;
                    peaks.push_back(scale * req.srs[i]);
                }
            }
            return peaks;
        };
        const double first_grms = best.grms;
        const target_moves moves = correct_by_simulation(req, {}, lb, best, scaled, 50, 1);
        EXPECT_EQ(scale < 1 ? moves.raised : moves.lowered, static_cast<int>(at.size())) << scale;
        EXPECT_EQ(scale < 1 ? moves.lowered : moves.raised, 0) << scale;
        for (std::size_t i = 0, q = 0; i < req.fn.size(); ++i) {
            const bool bound_here = q < at.size() && at[q] == i;
            EXPECT_NEAR(req.m0_min[i], before[i] * (bound_here ? 1 / (scale * scale) : 1), 1e-12 * before[i])
                << req.fn[i];
            if (bound_here) ++q;
        }
        const std::vector<double> m0 = profile_m0(req, best.profile);
        for (std::size_t i = 0; i < m0.size(); ++i) EXPECT_GE(m0[i], req.m0_min[i]) << req.fn[i];
        if (scale < 1) EXPECT_GT(best.grms, first_grms);
        else EXPECT_LT(best.grms, first_grms);
        EXPECT_GE(best.grms, lb.grms);
    }
}

}  // namespace
}  // namespace qv::profile
