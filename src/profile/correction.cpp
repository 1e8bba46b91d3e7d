// The correction of the targets by simulated tests, and the check of a
// profile by them.

#include "profile/problem.h"

#include <algorithm>
#include <cmath>


namespace qv::profile {

simulate::record_plan test_record(const requirement& req)
{
    return simulate::plan_record(req.duration, req.fn.front(), std::max(req.fn.back(), req.fmax), req.dam);
}

simulator room_simulator(const requirement& req, const simulate::record_plan& plan, std::uint64_t seed, parallel::pool* pool,
                         simulation_progress progress)
{
    return [plan, seed, pool, duration = req.duration, dam = req.dam, progress = std::move(progress)](
               const breakpoint_psd& bp, const std::vector<double>& fn, std::uint64_t first_test, int tests) {
        simulate::simulation_options so;
        so.tests = tests;
        so.duration = duration;
        so.seed = seed;
        so.zeta = dam;
        so.pool = pool;
        so.first_test = first_test;
        simulate::progress_function told;
        if (progress) told = [&progress, tests](int done) { progress(done, tests); };
        return simulate::simulate_tests({bp.freq, bp.level}, plan, fn, so, told).peaks;
    };
}

std::vector<std::size_t> binding(const requirement& req, const breakpoint_psd& p)
{
    const std::vector<double> m0 = profile_m0(req, p);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        const double target = req.factor[i] * std::sqrt(req.m0_min[i]);
        if (reach_probability(target, m0[i], req.fn[i], req.dam, req.duration) < req.reach + 0.02) out.push_back(i);
    }
    return out;
}

namespace {

// The binding natural frequencies of p, their indices to `at`.
std::vector<double> binding_fn(const requirement& req, const breakpoint_psd& p, std::vector<std::size_t>& at)
{
    at = binding(req, p);
    std::vector<double> fn;
    for (std::size_t i : at) fn.push_back(req.fn[i]);
    return fn;
}

// The model's error is smooth in frequency (it follows fn T, the damping and
// the shape of the response), so a correction found by simulation at some
// natural frequencies holds near them too: the targets never simulated take
// the ratio of corrected to model m0 of the simulated ones, interpolated in
// ln f between them and held beyond them. Without it, a region where the
// model is safe would be lowered a few frequencies at a time, each round
// uncovering new binding ones at the model's targets.
void spread_corrections(requirement& req, const std::vector<bool>& measured)
{
    if (std::find(measured.begin(), measured.end(), true) == measured.end()) return;
    const std::size_t nf = req.fn.size();
    std::vector<double> ln_g(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        const double model = req.srs[i] / req.factor[i];
        ln_g[i] = std::log(req.m0_min[i] / (model * model));
    }
    std::size_t below = nf;  // the last measured frequency below i, nf if none
    for (std::size_t i = 0; i < nf; ++i) {
        if (measured[i]) {
            below = i;
            continue;
        }
        std::size_t above = i + 1;
        while (above < nf && !measured[above]) ++above;
        double g = 0;
        if (below == nf) {
            g = ln_g[above];
        } else if (above == nf) {
            g = ln_g[below];
        } else {
            const double t = std::log(req.fn[i] / req.fn[below]) / std::log(req.fn[above] / req.fn[below]);
            g = ln_g[below] + t * (ln_g[above] - ln_g[below]);
        }
        const double model = req.srs[i] / req.factor[i];
        req.m0_min[i] = model * model * std::exp(g);
    }
}

// A target is left alone where P to P plus one binomial standard
// deviation of the tests reached the SRS; short by more than one test of
// P, it is raised, beyond the deviation, lowered.
// A response this far above its target is held there by the profile's
// shape, not by the target (the written levels' rounding up adds 1e-4);
// and a target lowered by less than this share of it moves the profile
// by no more than the tests can tell: such lowerings alone call for no
// new profile, the correction has settled.
constexpr double held_above = 1e-3;

// The moves of the targets that one round of tests calls for.
struct round_moves {
    std::vector<std::pair<std::size_t, double>> raise, lower, just_raise;  // (i, m0_min to set)
    double short_most = 1;  // the largest just_raise over the profile's m0
    bool at_target = false;  // a target lowered by more than held_above that the profile meets, not exceeds
};

// The moves from the peaks of the tests at the binding frequencies fn (at[q]
// their indices), of a profile of response m0.
// The peaks of a test scale with the profile's RMS: the m0 at which
// the level reached in a share p of these tests (their quantile
// 1 - p) would be the SRS is the profile's own m0 times the square of
// the ratio. Set from the profile's response, not from the target, so
// that a frequency whose response the profile's shape holds above its
// target lands in one move. A moved target aims at the middle of the
// band left alone, p = P plus half a deviation, so that the small
// changes of the profile's shape from round to round do not carry it
// out again.
round_moves moves_of_round(const requirement& req, const std::vector<std::size_t>& at, const std::vector<double>& fn,
                           const std::vector<double>& peaks, const std::vector<double>& m0, int tests)
{
    const double sd = std::sqrt(req.reach * (1 - req.reach) / tests);
    const double one_test = 1.0 / tests;
    round_moves mv;
    for (std::size_t q = 0; q < at.size(); ++q) {
        const std::vector<double> sorted = simulate::sorted_peaks(peaks, fn.size(), q);
        const std::size_t i = at[q];
        const auto m0_needed = [&](double p) {
            const double ratio = req.srs[i] / simulate::sorted_quantile(sorted, std::max(0.0, 1 - p));
            return m0[i] * ratio * ratio;
        };
        const double fraction = simulate::fraction_reaching(sorted, req.srs[i]);
        if (fraction < req.reach - one_test) {
            mv.raise.push_back({i, m0_needed(req.reach + sd / 2)});
            mv.just_raise.push_back({i, m0_needed(req.reach)});
            mv.short_most = std::max(mv.short_most, mv.just_raise.back().second / m0[i]);
        } else if (fraction > req.reach + sd) {
            mv.lower.push_back({i, m0_needed(req.reach + sd / 2)});
            // Where the profile's shape holds the response above the
            // target, lowering the target lowers nothing.
            mv.at_target = mv.at_target || (m0[i] <= req.m0_min[i] * (1 + held_above) &&
                                             mv.lower.back().second < req.m0_min[i] * (1 - held_above));
        }
    }
    return mv;
}

// No round left to simulate a new profile: this one is raised as
// a whole until the tests just simulated reach the SRS in a share
// P at every binding frequency (their peaks scale exactly with
// the RMS), and the last lowerings are dropped. So the profile
// returned is always one that the tests have checked. The raised
// targets (to just P) are kept, so that the requirement, its
// bound and the binding frequencies are those of this profile.
void raise_whole_profile(requirement& req, const profile_search& search, lower_bound& bound, profile_result& best,
                         const round_moves& mv, target_moves& moves)
{
    if (!(mv.short_most > 1)) return;
    for (const auto& [i, m0_needed] : mv.just_raise) req.m0_min[i] = m0_needed;
    moves.raised += static_cast<int>(mv.raise.size());
    bound = grms_lower_bound(req);
    round_levels_up(best.profile, mv.short_most, search.max_slope);
    best.grms = psd_grms(best.profile);
    moves.whole_raise = mv.short_most;
}

}  // namespace

target_moves correct_by_simulation(requirement& req, const profile_search& search, lower_bound& bound,
                                   profile_result& best, const simulator& sim, int tests, int rounds)
{
    target_moves moves;
    std::vector<bool> measured(req.fn.size(), false);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::size_t> at;
        const std::vector<double> fn = binding_fn(req, best.profile, at);
        if (fn.empty()) break;
        const std::vector<double> peaks = sim(best.profile, fn, 0, tests);
        ++moves.rounds;
        const round_moves mv = moves_of_round(req, at, fn, peaks, profile_m0(req, best.profile), tests);
        if (mv.raise.empty() && !mv.at_target) {
            // The profile stays as the tests found it; the targets that its
            // shape exceeds come down to what the tests need, so that they
            // no longer count as binding.
            for (const auto& [i, m0_needed] : mv.lower) req.m0_min[i] = m0_needed;
            moves.lowered += static_cast<int>(mv.lower.size());
            if (!mv.lower.empty()) bound = grms_lower_bound(req);
            break;
        }
        if (round + 1 == rounds) {
            raise_whole_profile(req, search, bound, best, mv, moves);
            break;
        }
        for (const auto& [i, m0_needed] : mv.raise) req.m0_min[i] = m0_needed;
        for (const auto& [i, m0_needed] : mv.lower) req.m0_min[i] = m0_needed;
        moves.raised += static_cast<int>(mv.raise.size());
        moves.lowered += static_cast<int>(mv.lower.size());
        for (std::size_t i : at) measured[i] = true;
        spread_corrections(req, measured);
        bound = grms_lower_bound(req);
        best = best_profile(req, search, bound);
    }
    return moves;
}

std::vector<simulated_reach> check_by_simulation(const requirement& req, const breakpoint_psd& p,
                                                 const simulator& sim, std::uint64_t first_test, int tests)
{
    std::vector<std::size_t> at;
    const std::vector<double> fn = binding_fn(req, p, at);
    std::vector<simulated_reach> out;
    if (fn.empty()) return out;
    const std::vector<double> peaks = sim(p, fn, first_test, tests);
    const std::vector<double> m0 = profile_m0(req, p);
    for (std::size_t q = 0; q < at.size(); ++q) {
        const std::size_t i = at[q];
        out.push_back({fn[q], req.srs[i], reach_probability(req.srs[i], m0[i], fn[q], req.dam, req.duration),
                       simulate::fraction_reaching(simulate::sorted_peaks(peaks, fn.size(), q), req.srs[i])});
    }
    return out;
}

}  // namespace qv::profile
