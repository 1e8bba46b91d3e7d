// Fuzz target over quorvane-shock's synthesis: the input's bytes decode to a
// grid of 2 to 10 natural frequencies (decode.h; 1 to 24 an octave, from a
// first one anywhere in the double range), a target SRS from 0 to the largest
// double at each, a damping ratio the tools take (mostly 0.005 to 0.5), a sample
// rate from the least the grid takes to 100 samples a cycle of its top, the
// half-cycles of the lowest wavelet or a duration, a seed and its layouts,
// and now and then the shaker's limits, a minimisation and a band. The
// history is kept to 20000 samples. The properties:
//
//   for a target from 1e-300 G to 1e307 G the fit's amplitudes, its SRS
//   and its worst deviation are finite (beyond, the amplitudes or the SRS
//   that meet it within a few dB leave the range of a double: the tool's
//   to refuse);
//   the history is finite (where its motion stays in the range of a double:
//   a target that would move the table beyond 1e280 m is the tool's to
//   refuse), and begins and ends at rest: its first acceleration, velocity
//   and displacement are 0, its last velocity and displacement within 1e-12
//   of their peaks (the odd half-cycle wavelets end at rest exactly; their
//   closed forms at the end leave the rounding of the sum, a few 1e-31 of
//   the peak at most in the page's examples and the fuzzing);
//   with limits (above 1e-290), every peak of the history is within its
//   limit or the fit says by how much it is not: peak / limit - 1 at most
//   the fit's excess.
//
// A broken property aborts, which the fuzzer reports like a crash.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "fuzz/decode.h"
#include "response/response.h"
#include "shock/fit.h"
#include "shock/wavelet.h"

namespace {

using qv::fuzz::check;
using qv::fuzz::shown;

constexpr std::size_t max_history = 20000;

double peak_of(const std::vector<double>& x)
{
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    return peak;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace shock = qv::shock;
    qv::fuzz::decoder in(data, size);
    const int octave = in.flag() ? 12 : static_cast<int>(in.whole(1, 24));
    const auto points = static_cast<double>(in.whole(2, 10));
    const double f_first = in.positive(1, 5000);
    const double f_last = f_first * std::pow(2.0, (points - 1.5) / octave);
    const std::vector<double> fn = shock::shock_grid(f_first, f_last, octave, 10);
    for (double f : fn) {
        if (!(std::isfinite(f) && f > 0)) return 0;  // a grid beyond the range of a double
    }
    // The tool refuses a frequency above shock::highest_frequency (the
    // history's sines); the fit alone is checked beyond it.
    const bool history_taken = fn.back() <= shock::highest_frequency;
    if (fn.size() < 2) return 0;
    std::vector<double> target;
    const double level = in.positive(1, 1e4);
    for (std::size_t k = 0; k < fn.size(); ++k) {
        target.push_back(in.byte() >= 240 ? in.positive(1, 1e4) : level * std::pow(10.0, (in.unit() - 0.5)));
        if (!(std::isfinite(target.back()) && target.back() > 0)) return 0;  // refused: no SRS to synthesise
    }

    shock::synthesis_options syn;
    syn.fit.zeta = in.damping();
    const double least_rate = 2.5 * fn.back() * (1 + 1e-9);
    syn.fit.fs = least_rate * in.log_between(1, 40);
    if (!(fn.back() <= qv::response::max_natural_frequency(syn.fit.fs))) return 0;  // refused: beyond the rate's reach
    if (in.flag()) {
        syn.layout.n_low = 2 * static_cast<int>(in.whole(1, 7)) + 1;
    } else {
        syn.layout.span = 3 / (2 * fn[0]) * in.log_between(1, 10);
        if (shock::odd_half_cycles(fn[0], syn.layout.span) < 3) return 0;  // refused: not 3 half-cycles
    }
    syn.layout.n_cap = shock::default_cap(syn.fit.zeta);
    syn.layout.seed = in.bits(8);
    syn.attempts = static_cast<int>(in.whole(1, 2));
    const double span = syn.layout.n_low > 0 ? syn.layout.n_low / (2 * fn[0]) : syn.layout.span;
    if (!(span * syn.fit.fs < static_cast<double>(max_history))) return 0;  // kept quick
    // The limits about the size of the free fit's motion: a wavelet of the
    // largest target moves the table by about S g / (2 pi f)^2.
    double top = 0;
    for (double s : target) top = std::max(top, s);
    const double w0 = 2 * std::numbers::pi * fn[0];
    if (in.byte() >= 192) syn.fit.limits.acceleration = top * in.log_between(0.1, 10);
    if (in.byte() >= 192) syn.fit.limits.velocity = top * shock::g_si / w0 * in.log_between(0.01, 10);
    if (in.byte() >= 192) syn.fit.limits.displacement = top * shock::g_si / (w0 * w0) * in.log_between(0.01, 10);
    if (in.byte() >= 224) syn.fit.minimise = static_cast<int>(in.whole(1, 3));
    syn.fit.band_db = 0.1 + 5.9 * in.unit();
    for (double limit : {syn.fit.limits.acceleration, syn.fit.limits.velocity, syn.fit.limits.displacement}) {
        if (!std::isfinite(limit)) return 0;  // refused: a limit is a finite number
    }

    const std::string case_text =
        std::to_string(fn.size()) + " natural frequencies from " + shown(fn[0]) + " Hz, " + std::to_string(octave) +
        " an octave, target " + shown(target[0]) + " G first, " + shown(top) + " G top, damping " +
        shown(syn.fit.zeta) + ", " + shown(syn.fit.fs) + " samples a second, span " + shown(span) + " s, seed " +
        std::to_string(syn.layout.seed) + ", limits " + shown(syn.fit.limits.acceleration) + " G " +
        shown(syn.fit.limits.velocity) + " m/s " + shown(syn.fit.limits.displacement) + " m, minimise " +
        std::to_string(syn.fit.minimise) + ", band " + shown(syn.fit.band_db) + " dB";
    if (std::getenv("QV_SHOW")) std::fprintf(stderr, "CASE %s\n", case_text.c_str()); // TEMP
    const shock::fit_result fit = shock::synthesise(fn, target, syn);
    if (std::getenv("QV_SHOW")) for (std::size_t k = 0; k < fit.ws.size(); ++k) std::fprintf(stderr, "f %.17g n %d delay %g amp %g srs %g target %g\n", fit.ws[k].f, fit.ws[k].n_half, fit.ws[k].delay, fit.ws[k].amp, fit.srs[k], target[k]); // TEMP
    check(fit.ws.size() == fn.size() && fit.srs.size() == fn.size(), "the fit has not one wavelet per frequency",
          case_text);
    // The amplitudes and the SRS within a few dB of the target: in range for
    // a target from 1e-300 G (amplitudes of a few 1e-303 G at most, above
    // the least normal double) to 1e307 G (25 dB under the largest double);
    // beyond, the tool's to refuse.
    double least = top;
    for (double s : target) least = std::min(least, s);
    if (least >= 1e-300 && top <= 1e307) {
        for (const shock::wavelet& w : fit.ws) check(std::isfinite(w.amp), "an amplitude is not finite", case_text);
        for (double s : fit.srs) check(std::isfinite(s), "the fit's SRS is not finite", case_text);
        check(std::isfinite(fit.worst_db), "the fit's worst deviation is not finite", case_text);
    }

    if (!history_taken) return 0;
    const std::size_t n = shock::history_length(fit.ws, syn.fit.fs);
    std::vector<double> a(n), v(n), d(n);
    shock::sample_history(fit.ws, syn.fit.fs, n, a, v, d);
    const double pa = peak_of(a), pv = peak_of(v), pd = peak_of(d);
    if (!(top * shock::g_si / (w0 * w0) <= 1e280)) return 0;  // a motion beyond the range of a double: refused
    check(std::isfinite(pa) && std::isfinite(pv) && std::isfinite(pd), "the history is not finite", case_text);
    check(a[0] == 0 && v[0] == 0 && d[0] == 0, "the history does not begin at rest", case_text);
    check(std::fabs(v[n - 1]) <= 1e-12 * pv && std::fabs(d[n - 1]) <= 1e-12 * pd,
          "the history does not end at rest",
          case_text + "\nlast velocity " + shown(v[n - 1]) + " of peak " + shown(pv) + ", displacement " +
              shown(d[n - 1]) + " of peak " + shown(pd));
    const double peaks[3] = {pa, pv, pd};
    const double limits[3] = {syn.fit.limits.acceleration, syn.fit.limits.velocity, syn.fit.limits.displacement};
    for (int q = 0; q < 3; ++q) {
        // A limit of 1e-290 or less is met or missed by samples in the
        // subnormal range, which lose digits: the tool's to refuse.
        if (!(limits[q] > 1e-290)) continue;
        check(peaks[q] / limits[q] - 1 <= fit.excess + 1e-9,
              "a peak of the history exceeds its limit by more than the fit says",
              case_text + "\npeak " + shown(peaks[q]) + " against " + shown(limits[q]) + ", excess said " +
                  shown(fit.excess));
    }
    return 0;
}
