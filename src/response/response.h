// Time-domain response of a bank of base-excited oscillators to a sampled
// acceleration record: the shock response spectrum of a record, and the
// largest response of each oscillator to a random time history. Shared by
// quorvane-srs and the simulated random test of quorvane-report.
//
// (Interface agreed before the implementation: the filter bank's helper owns
// this file and may extend it, but keeps these names and meanings.)
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "parallel/pool.h"
#include "simd/simd.h"

namespace qv::response {

// Coefficients of the ramp-invariant recursion of one oscillator:
//     y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2],
// y the absolute acceleration of the mass, x the base acceleration, exact for
// an input that is linear between samples.
// With s, the same recursion reads, for the response relative to the input
// d = y - x (b0 = 1 - s, b1 = 2 s + a1, b2 = a2 - s),
//     d[n] = -s (x[n] - 2 x[n-1] + x[n-2]) - a1 d[n-1] - a2 d[n-2]:
// three products a step instead of five, the form that the bank runs.
struct sdof_coeffs {
    double b0, b1, b2, a1, a2, s;
};

// Coefficients for natural frequency fn (Hz), damping ratio zeta (0 <= zeta < 1)
// and time step dt (s).
sdof_coeffs ramp_invariant(double fn, double zeta, double dt);

// Largest positive and largest negative response of one oscillator, both as
// magnitudes of 0 or more (neg = -min y, or 0 when y never goes below 0).
struct peak_pair {
    double pos = 0;
    double neg = 0;
    double maximax() const { return pos > neg ? pos : neg; }
};

// Which peaks the bank tracks. both: the positive and the negative peak.
// maximax: the largest magnitude alone, one operation a step less; pos and neg
// then both hold it (so maximax() is right, pos and neg alone are not).
enum class peak_track { both, maximax };

// The response options of a bank: damping, free response after the record,
// the pool of threads.
struct bank_options {
    double zeta = 0.05;       // damping ratio, 0 <= zeta < 1
    double residual = -1;     // s of zeros after the record; below 0: auto (one
                              // period of the lowest natural frequency, at least)
    parallel::pool* pool = nullptr;  // the threads to share the work among
                              // (none: the calling thread alone); results
                              // bit-identical for any pool
    peak_track track = peak_track::both;
};

// Peaks of the response of an oscillator at each natural frequency fn[i] (Hz)
// to the band-limited signal that the record x, sampled at fs (Hz),
// represents: each oscillator at rest with the input 0 before x[0], and with
// the free response over the residual's zeros after x (auto: ceil(fs / min
// fn) samples). Every oscillator runs at upsampling times fs on the record
// interpolated with a windowed sinc (beyond its ends the record is continued
// by linear prediction, so that an abrupt end does not ring) and equalised
// for the straight lines that the recursion takes between samples, and its
// peaks are sought between samples (see response.cpp): for content up to
// 0.4 fs, each peak is within 0.2 % of that of the band-limited signal, and an
// oscillator's peaks are the same bits whichever other natural frequencies are
// asked for. Needs finite x (else the peaks are not finite), fn[i] above 0 and
// at most natural_frequency_limit(fs), fs above 0, 0 <= zeta < 1 and a
// residual of at most 1e12 samples, else throws std::invalid_argument (the
// tools check their options first and never meet it).
std::vector<peak_pair> shock_response(std::span<const double> x, double fs,
                                      std::span<const double> fn, const bank_options& opt);

// shock_response of each of several records sampled at fs (a record of
// several channels): the same peaks, the same bits, with the threads shared
// among the records.
std::vector<std::vector<peak_pair>> shock_responses(std::span<const std::span<const double>> records, double fs,
                                                    std::span<const double> fn, const bank_options& opt);

// Highest natural frequency that a record sampled at fs describes: fs / 2.5.
double max_natural_frequency(double fs);

// 1e-3: how far, relative, a natural frequency may lie above
// max_natural_frequency(fs). The sample rate of a measured record is its steps
// over the span of its time column; times rounded to a tenth of the step move
// the span by at most a tenth of a step, so for 100 steps or more the rate is
// within 1e-3 of the recorder's, and a 25.6 kHz record with times in
// microseconds (25599.4 Hz by its span) still reaches 10240 Hz. The
// interpolator's passband (to 0.4 fs, within 2e-5) holds there just the same.
inline constexpr double rate_slack = 1e-3;

// The highest natural frequency (Hz) that shock_response takes for a record
// sampled at fs (Hz): max_natural_frequency(fs) (1 + rate_slack), and 1e-9 of
// it more, so that a series of natural frequencies multiplied out to this
// limit passes whatever the rounding of its products.
double natural_frequency_limit(double fs);

// 4: the factor by which shock_response upsamples every record, whatever the
// natural frequencies (the least for which the equalised straight lines
// between samples give the band-limited response within 0.1 % up to 0.4 fs:
// see response.cpp).
inline constexpr int upsampling = 4;

// Upsampling factor at which an oscillator of natural frequency fn (Hz) runs
// for a record sampled at fs (Hz): upsampling, for every fn.
int upsampling_factor(double fn, double fs);

// ---- The lower level: a bank of oscillators on one signal -------------------

// How the bank is computed: a simd::target. plain: one oscillator at a
// time, the recursion as written above (the reference). portable:
// oscillators side by side in plain C++ that the compiler vectorises, the
// same operations in the same order as plain (the same bits). avx2 and
// avx512: AVX2 and AVX-512 with fused multiply-adds, within 1e-12 relative of
// plain from fn / rate = 0.01 up; below, the recursion magnifies the rounding
// of either path alike (2e-11 at fn / rate = 3e-4 over 3000 samples; see
// filter_bank.cpp). Every path runs the recursion on d = y - x (see
// sdof_coeffs); the search between samples and the interpolator give the
// same bits on every path. The functions without a path take
// simd::chosen().

// Peaks of the response of oscillators c[i] to the signal x, each starting at
// rest with the input 0 before x[0]; peaks[i] (of size c.size()) is raised to
// them (start it at 0 for the peaks of x alone). The peaks are sought between
// samples too, as for shock_response (beyond its last sample x is taken as
// holding its last value): right for a signal whose content lies below 1/8
// of its rate, such as a record upsampled by 4 (see filter_bank.cpp).
// Computed by `path`; throws std::invalid_argument where it is not supported.
void filter_bank(std::span<const sdof_coeffs> c, std::span<const double> x,
                 std::span<peak_pair> peaks, peak_track track, simd::target path);

// shock_response and shock_responses computed by `path`, the bank and the
// interpolator alike (throws std::invalid_argument where it is not
// supported).
std::vector<peak_pair> shock_response(std::span<const double> x, double fs,
                                      std::span<const double> fn, const bank_options& opt,
                                      simd::target path);
std::vector<std::vector<peak_pair>> shock_responses(std::span<const std::span<const double>> records, double fs,
                                                    std::span<const double> fn, const bank_options& opt,
                                                    simd::target path);

// ---- The interpolator --------------------------------------------------------

// Half length of the windowed-sinc interpolator in input samples: each
// interpolated value is a weighted sum of 2 sinc_half = 32 input samples.
inline constexpr int sinc_half = 16;

// Interpolation of a record at L times its sample rate by a windowed sinc:
// Kaiser window, beta 10 over 32 input samples, each phase scaled to sum to 1
// (a constant passes exactly). The transition band runs from 0.4 fs to 0.6 fs
// (the images of content up to 0.4 fs start at 0.6 fs). In the passband, up to
// 0.4 fs, the interpolated values are within 2e-5 (0.002 %) of the
// band-limited signal at every phase (1.94e-5 from the frequency response).
class interpolator {
public:
    // Computed by `path` (throws std::invalid_argument where it is not
    // supported): the same bits on every path but for the sign of a zero.
    explicit interpolator(int L, simd::target path = simd::chosen());

    int factor() const { return L_; }

    // out[k] = xi(m0 + k) for k < out.size(): xi(m) is the record x
    // interpolated at the time m / L (in input samples), with x 0 before x[0]
    // and after its end. Exact at m a multiple of L. Needs m0 >= 0.
    void run(std::span<const double> x, std::ptrdiff_t m0, std::span<double> out) const;

    // The same for the record that `parts` make one after the other (a record
    // and its continuations beyond its ends, without copying it whole).
    void run(std::span<const std::span<const double>> parts, std::ptrdiff_t m0, std::span<double> out) const;

private:
    int L_;
    simd::target path_;
    std::vector<double> taps_;   // phase p's taps at [p * 2 sinc_half, (p + 1) * 2 sinc_half)
    std::vector<double> tapst_;  // the same transposed: tap j of phase p at j L + p
};

}  // namespace qv::response
