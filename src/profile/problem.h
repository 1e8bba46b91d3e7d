// The least-GRMS random test that reaches an SRS with a stated probability:
// the requirement per natural frequency, the certified lower bound on the
// GRMS of any PSD that meets it, and the best breakpoint profile (problem.cpp,
// bound.cpp, search.cpp and correction.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "breakpoint_psd/breakpoint_psd.h"
#include "parallel/pool.h"
#include "simulate/simulate.h"

namespace qv::profile {

// What the test must do: at each natural frequency fn[i] (Hz), the largest
// absolute response of the oscillator (damping ratio dam) over `duration`
// seconds reaches srs[i] (G) with probability `reach` at least. With the peak
// model (Vanmarcke, nu0 = fn and the bandwidth of the oscillator alone) that
// is m0 >= m0_min[i] = (srs[i] / factor[i])^2, factor[i] being the peak level
// in RMS that the largest peak reaches with that probability.
struct requirement {
    std::vector<double> fn, srs;
    double dam = 0.05, duration = 0, reach = 0.5;
    double fmin = 0, fmax = 0;  // the band of the profile (Hz)
    std::vector<double> factor, m0_min;
};

// Fills factor and m0_min. Needs fn ascending, srs above 0, 0 < dam < 1,
// 0 < reach < 1 and fn[0] * duration at least min_cycles.
void set_targets(requirement& req);

// 10 cycles: the least fn T taken. Below it the peak models, built on the
// crossing rate of a stationary response, say nothing: the response of a
// Q 10 oscillator needs about Q / pi cycles to settle, and a largest peak
// over a handful of cycles is no longer a rare crossing.
inline constexpr double min_cycles = 10;

// 1e-200 to 1e200: the targets m0_min (G^2) and the flat levels that meet
// them (G^2/Hz) that the search takes. Its areas, moments and levels then
// stay normal doubles with 1e100 to spare on either side for the profile's
// shape and the transmissibility.
inline constexpr double least_held = 1e-200, most_held = 1e200;

// 0.6931471805599453 = ln 2, the nearest double.
inline constexpr double ln2 = 0.6931471805599453;

// Least spacing of breakpoints in ln f: half a twelfth-octave grid step.
inline constexpr double breakpoint_gap = ln2 / 24;

// The flat level over the band (G^2/Hz) that meets natural frequency i
// alone: m0_min over the m0 of a flat unit PSD.
double flat_level(const requirement& req, std::size_t i);

// The first natural frequency whose m0_min, or the flat level over the band
// that meets it alone, is not within least_held .. most_held; fn.size() if
// none. Needs set_targets.
std::size_t target_out_of_range(const requirement& req);

// Probability that the largest absolute response over the test reaches srs
// (G), for a response of mean square m0 (G^2) of the oscillator fn.
double reach_probability(double srs, double m0, double fn, double dam, double duration);

// The peak level (G) that the largest absolute response reaches with
// probability p, for a response of mean square m0.
double peak_quantile(double p, double m0, double fn, double dam, double duration);

// The certified lower bound on the GRMS of any PSD in the band that meets the
// requirement, and the PSD of the linear programme that gives it.
struct lower_bound {
    double grms = 0;            // certified (from the dual multipliers)
    double lp_grms = 0;         // of the linear programme's optimum, at or above grms
    std::vector<double> freq;   // cell edges (Hz), one more than psd
    std::vector<double> psd;    // mean level per cell (G^2/Hz) of the optimum
    int rows = 0;               // natural frequencies taken in by the cutting planes
    int rounds = 0;             // linear programmes solved
    int pivots = 0;
};
lower_bound grms_lower_bound(const requirement& req);

// A profile is a breakpoint PSD (breakpoint_psd/), 0 outside its points.

// The most breakpoints that the band fmin to fmax (Hz) holds half a
// twelfth-octave grid step apart in frequency, the search's least spacing: 2
// at least (the band's ends), 100 at most.
int breakpoints_in_band(double fmin, double fmax);

// Empty when p, of overall level grms, is a profile of the requirement that
// the bound bounds: two breakpoints or more, ascending and within the band,
// finite levels above 0, meeting the requirement at every natural
// frequency, and grms and bound.grms finite, above 0, bound.grms <= grms.
// Else what is wrong, in words. best_profile's result holds all of these.
std::string profile_fault(const requirement& req, const breakpoint_psd& p, double grms, const lower_bound& bound);

// m0 (G^2) of the response at each natural frequency to the profile.
std::vector<double> profile_m0(const requirement& req, const breakpoint_psd& p);

// Multiplies every level by factor and rounds it up to 4 digits; a segment
// that the rounding made steeper than the limit (dB/oct) has its lower end raised.
void round_levels_up(breakpoint_psd& p, double factor, double max_slope);

struct profile_search {
    int breakpoints = 6;      // K, 2 or more
    double max_slope = 24;    // dB/oct
    parallel::pool* pool = nullptr;  // the starts side by side (none: one at a
                              // time); the result does not depend on it
};

struct profile_result {
    breakpoint_psd profile;  // written values: 4 significant digits, meeting the requirement
    double grms = 0;
    int starts = 0;              // fits the search started from
    int steps = 0;               // iterations of the search, all starts
};

// The profile of least GRMS found with at most K breakpoints, its first at
// fmin and its last at fmax, no slope steeper than max_slope, meeting the
// requirement at every natural frequency; the lower bound's PSD seeds some
// of the starts.
profile_result best_profile(const requirement& req, const profile_search& search, const lower_bound& bound);

// Simulated random tests of a profile: the largest absolute response of the
// oscillators fn (Hz) in each of `tests` tests, peaks[test * fn.size() + q],
// the tests first_test .. first_test + tests - 1 of one seed: the same
// numbers give the same tests.
using simulator = std::function<std::vector<double>(const breakpoint_psd& p, const std::vector<double>& fn,
                                                    std::uint64_t first_test, int tests)>;

// The record of a simulated test of the requirement: T seconds at the least
// rate for its highest natural frequency or the band's end, with the warm-up
// of its lowest natural frequency (simulate::plan_record). No record (n 0)
// when none fits: simulate::plan_fits says so.
simulate::record_plan test_record(const requirement& req);

// The simulation room (src/simulate) as the profile's simulator: records of
// `plan`, the tests of `seed`, on the threads of `pool`, which must outlive
// the simulator (the results do not depend on them). `progress`, where given, hears now and then of each call's tests
// done, and of all of them at its end.
using simulation_progress = std::function<void(int done, int tests)>;
simulator room_simulator(const requirement& req, const simulate::record_plan& plan, std::uint64_t seed, parallel::pool* pool,
                         simulation_progress progress = nullptr);

// Natural frequencies that bind: predicted probability of reaching their
// target below reach + 0.02. The target is the SRS, or the level a corrected
// m0_min stands for (factor sqrt(m0_min)): a frequency whose target the
// check by simulation moved still binds at the moved one.
std::vector<std::size_t> binding(const requirement& req, const breakpoint_psd& p);

// 4: the tests of the correction for each test of the check that follows it.
// The check's share at a binding frequency scatters about the true
// probability by one binomial deviation s of its K tests; the corrected
// target is itself an estimate from the correction's tests, whose scatter
// adds s sqrt(K / (4 K)) = 0.5 s: 1.12 s in all (1.41 s with as many tests
// as the check, 1.22 s with twice). The correction leaves a target where P
// to P plus its own deviation (0.5 s) of its tests reached the SRS, so the
// check's shares centre about P + 0.25 s: within 3 s of P above it up to 2.5
// deviations of their scatter (a share in 150 beyond), below it up to 2.9 (a
// share in 500). The correction's cost: four times the check's tests, each round.
inline constexpr int correction_tests_per_check = 4;

// The last check by simulation. The peak model errs by a few per cent, most
// near the band's lower edge and in long tests; so the profile is simulated
// `tests` times (the tests 0 .. tests - 1) and, at each binding natural
// frequency, the level that the simulated largest peaks reach with
// probability reach is set against the SRS. Where fewer than reach of the
// tests (by more than one test) reached it, that frequency's m0_min is set to
// the profile's m0 there times the square of the ratio of SRS to level, which
// raises it; where more than reach plus one binomial standard deviation
// sqrt(reach (1 - reach) / tests) did (the model errs on the safe side there,
// as it does for long tests at light damping), it is set the same way, which
// lowers it. The targets never simulated take the correction of the
// simulated ones about them (interpolated in ln f, held beyond them). Then
// the bound and the profile are found again, and simulated with the same
// tests. It ends on the profile just simulated when no target is short and
// no target that the profile meets (rather than exceeds by its shape) comes
// down by more than 1e-3 of it. At most `rounds` simulations: if the last still finds
// targets short, that profile is raised as a whole until those tests reach
// the SRS (its last lowerings dropped), so the profile left in best is always
// one the tests have checked. Leaves req and bound for the corrected
// requirement; the bound stays below the profile.
struct target_moves {
    int raised = 0;          // targets, in all rounds
    int lowered = 0;
    int rounds = 0;          // simulations run
    double whole_raise = 1;  // the factor on the whole profile after the last round, 1 if none
};
target_moves correct_by_simulation(requirement& req, const profile_search& search, lower_bound& bound,
                                   profile_result& best, const simulator& sim, int tests, int rounds = 6);

// One binding natural frequency in simulated tests: the share of the tests
// whose largest peak reached the SRS, beside the model's prediction.
struct simulated_reach {
    double fn = 0, srs = 0;   // Hz, G
    double predicted = 0;     // probability by the peak model
    double fraction = 0;      // of the tests
};

// The profile's `tests` tests first_test .. first_test + tests - 1 at its
// binding natural frequencies.
std::vector<simulated_reach> check_by_simulation(const requirement& req, const breakpoint_psd& p,
                                                 const simulator& sim, std::uint64_t first_test, int tests);

}  // namespace qv::profile
