// Fuzz target over the simulated random tests of src/simulate, as
// quorvane-report and quorvane-profile run them: the input's bytes decode to
// a profile (decode.h) of 2 to 6 points, the first frequency anywhere in the
// double range, levels from 0 to the largest double, natural frequencies on
// a twelfth-octave grid of 1 to 6 points, a damping ratio the tools take (mostly
// 0.005 to 0.5), a duration above a cycle of the lowest, 1 to 4 tests of a
// seed on 1 or 2 workers, and an SRS level at each natural frequency. The
// record is planned as the report plans it, kept to 2^16 samples; what the
// report refuses ends the case (no record that fits, a natural frequency
// whose response has no finite RMS, a duration too short for its largest
// peak). The properties:
//
//   every test gives a finite largest peak, 0 or more, at every natural
//   frequency;
//   the statistics of those peaks are finite: the median within the 10 % and
//   90 % quantiles, the share reaching the SRS from 0 to 1, Davenport's
//   expected largest peak 0 or more.
//
// A broken property aborts, which the fuzzer reports like a crash.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/decode.h"
#include "oscillator/oscillator.h"
#include "response/response.h"
#include "simulate/simulate.h"

namespace {

using qv::fuzz::check;
using qv::fuzz::shown;

constexpr std::size_t max_samples = std::size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace simulate = qv::simulate;
    qv::fuzz::decoder in(data, size);
    std::vector<double> fn;
    double f = in.positive(1, 2000);
    const auto nf = static_cast<std::size_t>(in.whole(1, 6));
    for (std::size_t i = 0; i < nf && std::isfinite(f); ++i, f *= qv::grid_ratio) fn.push_back(f);
    if (fn.size() < nf) return 0;  // a grid beyond the range of a double

    qv::breakpoint_psd p;
    const auto points = static_cast<std::size_t>(in.whole(2, 6));
    double pf = fn.front() / in.log_between(1, 4);
    const double level = in.positive(1e-6, 100);
    for (std::size_t j = 0; j < points && std::isfinite(pf); ++j) {
        p.freq.push_back(pf);
        const std::uint8_t kind = in.byte();
        p.level.push_back(kind < 16 ? 0 : kind >= 240 ? in.positive(1e-6, 100) : level * std::pow(10.0, in.unit() - 0.5));
        pf *= in.byte() >= 240 ? std::nextafter(1.0, 2.0) : in.log_between(1.01, 4);
    }
    if (p.freq.size() < 2) return 0;
    for (std::size_t j = 1; j < p.freq.size(); ++j) {
        if (!(p.freq[j] > p.freq[j - 1])) return 0;  // the readers take ascending frequencies only
    }
    double highest = 0;
    for (double v : p.level) highest = std::max(highest, v);
    if (!(highest > 0) || !std::isfinite(highest)) return 0;

    const double zeta = in.damping();
    const double duration = 1 / fn.front() * in.log_between(1.001, 100);
    simulate::simulation_options so;
    so.tests = static_cast<int>(in.whole(1, 4));
    so.duration = duration;
    so.seed = in.bits(8);
    so.zeta = zeta;
    qv::parallel::pool pool(static_cast<unsigned>(in.whole(1, 2)));
    so.pool = &pool;
    std::vector<double> srs;
    for (std::size_t i = 0; i < fn.size(); ++i) srs.push_back(in.positive(0.1, 1000));

    // The record as the report plans it, and its refusals.
    if (!(fn.front() * duration > 1)) return 0;
    const double fn_max = std::max(fn.back(), p.freq.back());
    const simulate::record_plan plan = simulate::plan_record(duration, fn.front(), fn_max, zeta);
    if (!simulate::plan_fits(plan) || plan.n + plan.warmup > max_samples) return 0;
    if (!(fn_max <= qv::response::max_natural_frequency(plan.fs))) return 0;
    for (double f_i : fn) {
        const simulate::spectral_moments m = simulate::response_moments(p, f_i, zeta);
        if (!(std::isfinite(m.m0) && std::isfinite(m.m2) && m.m0 > 0)) return 0;
        if (!(std::sqrt(m.m2 / m.m0) * duration > 1)) return 0;
    }

    std::string case_text = std::to_string(fn.size()) + " natural frequencies from " + shown(fn.front()) +
                            " Hz, damping " + shown(zeta) + ", " + std::to_string(so.tests) + " tests of " +
                            shown(duration) + " s, seed " + std::to_string(so.seed) + ", record of " +
                            std::to_string(plan.n) + " + " + std::to_string(plan.warmup) + " samples at " +
                            shown(plan.fs) + " Hz; the profile:\n";
    for (std::size_t j = 0; j < p.freq.size(); ++j) case_text += shown(p.freq[j]) + " " + shown(p.level[j]) + "\n";

    const simulate::simulation_result sim = simulate::simulate_tests(p, plan, fn, so, nullptr);
    check(sim.peaks.size() == fn.size() * static_cast<std::size_t>(so.tests), "not one peak per test and frequency",
          case_text);
    for (double peak : sim.peaks) {
        check(std::isfinite(peak) && peak >= 0, "a largest peak is not finite and 0 or more", case_text + shown(peak));
    }
    const std::vector<simulate::peak_distribution> rows =
        simulate::peak_distributions(fn, srs, sim.peaks, p, zeta, duration);
    check(rows.size() == fn.size(), "not one distribution per natural frequency", case_text);
    for (const simulate::peak_distribution& r : rows) {
        const std::string row = case_text + "at " + shown(r.fn) + " Hz: median " + shown(r.median) + ", 10 % " +
                                shown(r.q10) + ", 90 % " + shown(r.q90) + ", share " + shown(r.fraction) +
                                ", Davenport " + shown(r.davenport);
        check(std::isfinite(r.median) && std::isfinite(r.q10) && std::isfinite(r.q90) && std::isfinite(r.davenport),
              "a statistic of the peaks is not finite", row);
        check(r.q10 <= r.median && r.median <= r.q90, "the median lies outside its quantiles", row);
        check(r.fraction >= 0 && r.fraction <= 1, "the share reaching the SRS is not from 0 to 1", row);
        check(r.davenport >= 0, "Davenport's peak is below 0", row);
    }
    return 0;
}
