// Fuzz target over quorvane-profile's search: the input's bytes decode to a
// requirement (decode.h) as the tool builds it, the twelfth-octave grid of 2
// to 24 natural frequencies from a first one anywhere in the double range,
// an SRS from 0 to the largest double at each, a damping ratio the tools take
// (mostly 0.005 to 0.5), a probability of reaching the SRS in (0, 1), a
// duration of 10 or more cycles of the lowest frequency, and a band, the
// grid's or one within it (as narrow as two grid points or less); then at
// most K breakpoints (2 to 8) and the steepest slope (1 to 100 dB/oct). What
// the tool refuses before the work ends the case (a band too narrow for two
// frequencies of 4 digits, targets beyond what the search holds). The search
// runs on one thread: its lower bound, then the profile. The properties:
//
//   the lower bound is finite, 0 or more, and at or below the GRMS of its
//   own programme's optimum;
//   the profile has 2 to K breakpoints of finite frequencies above 0 that
//   ascend and lie within the band (within the 4-digit rounding of its
//   written values), of finite levels above 0, and finite slopes;
//   its GRMS is finite, above 0, and the lower bound is at or below it.
//
// A broken property aborts, which the fuzzer reports like a crash.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "fuzz/decode.h"
#include "oscillator/oscillator.h"
#include "profile/problem.h"

namespace {

using qv::fuzz::check;
using qv::fuzz::shown;

// 5e-4: half a unit of the 4th significant digit, relative, the rounding of
// a written breakpoint frequency; twice that for the band's ends.
constexpr double written = 1e-3;

std::string rows(const qv::breakpoint_psd& p)
{
    std::string text;
    for (std::size_t j = 0; j < p.freq.size(); ++j) text += shown(p.freq[j]) + " " + shown(p.level[j]) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace profile = qv::profile;
    qv::fuzz::decoder in(data, size);
    profile::requirement req;
    const auto n = static_cast<std::size_t>(in.whole(2, 24));
    double f = in.positive(1, 2000);
    const double level = in.positive(0.1, 1000);
    for (std::size_t i = 0; i < n && std::isfinite(f); ++i, f *= qv::grid_ratio) {
        req.fn.push_back(f);
        const std::uint8_t kind = in.byte();
        req.srs.push_back(kind >= 240 ? in.positive(0.1, 1000) : level * std::pow(10.0, (in.unit() - 0.5) * 2));
    }
    if (req.fn.size() < 2) return 0;  // the grid leaves the range of a double
    for (double s : req.srs) {
        if (!(s > 0 && std::isfinite(s))) return 0;  // the SRS reader refuses these
    }
    req.dam = in.damping();
    req.reach = std::clamp(in.unit(), 1e-3, 1 - 1e-3);
    if (in.byte() >= 240) req.reach = in.flag() ? DBL_MIN : 1 - DBL_EPSILON;
    req.duration = profile::min_cycles / req.fn.front() * in.positive(1, 1e4);
    if (!(req.fn.front() * req.duration >= profile::min_cycles) || !std::isfinite(req.duration)) return 0;
    req.fmin = req.fn.front();
    req.fmax = req.fn.back();
    if (in.flag()) {
        // A band within the grid: from a grid point or between two, to another.
        const auto a = static_cast<std::size_t>(in.whole(0, static_cast<long>(req.fn.size()) - 2));
        const auto b = static_cast<std::size_t>(in.whole(static_cast<long>(a) + 1, static_cast<long>(req.fn.size()) - 1));
        const double lo = req.fn[a] * std::pow(qv::grid_ratio, in.unit() * 0.9);
        const double hi = req.fn[b] / std::pow(qv::grid_ratio, in.unit() * 0.9);
        // The tool refuses a band too narrow for two frequencies of 4 digits.
        if (lo < hi) {
            if (!(qv::round_4_digits(lo, 1) < qv::round_4_digits(hi, -1))) return 0;
            req.fmin = lo;
            req.fmax = hi;
        }
    }
    profile::profile_search search;
    search.breakpoints = static_cast<int>(in.whole(2, 8));
    search.max_slope = in.flag() ? 24 : 1 + 99 * in.unit();

    const std::string case_text = std::to_string(req.fn.size()) + " natural frequencies from " + shown(req.fn.front()) +
                                  " Hz, damping " + shown(req.dam) + ", reach " + shown(req.reach) + ", duration " +
                                  shown(req.duration) + " s, band " + shown(req.fmin) + " to " + shown(req.fmax) +
                                  " Hz, K " + std::to_string(search.breakpoints) + ", slope " + shown(search.max_slope);
    profile::set_targets(req);
    if (profile::target_out_of_range(req) != req.fn.size()) return 0;  // refused: beyond what the search holds
    const profile::lower_bound bound = profile::grms_lower_bound(req);
    check(std::isfinite(bound.grms) && bound.grms >= 0 && std::isfinite(bound.lp_grms) &&
              bound.grms <= bound.lp_grms * (1 + 1e-9),
          "the lower bound is not finite, 0 or more and at or below its programme's optimum",
          case_text + "\nbound " + shown(bound.grms) + ", optimum " + shown(bound.lp_grms));

    const profile::profile_result best = profile::best_profile(req, search, bound);
    const qv::breakpoint_psd& p = best.profile;
    const std::string found = case_text + "\nbound " + shown(bound.grms) + ", profile " + shown(best.grms) +
                              " GRMS:\n" + rows(p);
    const std::size_t m = p.freq.size();
    check(m == p.level.size() && m >= 2 && m <= static_cast<std::size_t>(search.breakpoints),
          "the profile has not 2 to K breakpoints", found);
    for (std::size_t j = 0; j < m; ++j) {
        check(std::isfinite(p.freq[j]) && p.freq[j] > 0 && std::isfinite(p.level[j]) && p.level[j] > 0,
              "a breakpoint is not a finite frequency and level above 0", found);
        check(j == 0 || p.freq[j] > p.freq[j - 1], "the breakpoints do not ascend", found);
        check(p.freq[j] >= req.fmin * (1 - written) && p.freq[j] <= req.fmax * (1 + written),
              "a breakpoint lies outside the band", found);
        check(j == 0 || std::isfinite(qv::slope_db_per_octave(p, j - 1)), "a slope is not finite", found);
    }
    check(std::isfinite(best.grms) && best.grms > 0, "the profile's GRMS is not finite and above 0", found);
    check(bound.grms <= best.grms * (1 + 1e-9), "the lower bound is above the profile's GRMS", found);
    return 0;
}
