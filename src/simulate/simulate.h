// Simulated random tests: K records of Gaussian base acceleration with a
// PSD or a breakpoint profile as their spectrum, each T seconds long, through
// the filter bank of src/response; per natural frequency the distribution of
// the largest absolute response peak over the K tests, against a level (the
// SRS) and against Davenport's expected largest peak of a stationary Gaussian
// response. quorvane-report simulates a run's PSD and its envelope with it,
// quorvane-profile checks the profile it finds.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "breakpoint_psd/breakpoint_psd.h"
#include "parallel/pool.h"

template <typename scalar_t>
class kissfft;

namespace qv::simulate {

// ---- Random numbers, the same on every machine ----------------------------

// xoshiro256** (Blackman and Vigna): 64-bit raw integers, period 2^256 - 1.
struct random_stream {
    std::uint64_t s[4];
    std::uint64_t next();
};

// The stream of test `test` (from 0) of a simulation with seed `seed`: its four
// state words are the first four outputs of splitmix64 started from
// mix64(seed + mix64(test)), mix64 being splitmix64's output function.
random_stream test_stream(std::uint64_t seed, std::uint64_t test);

// Uniform variate in (0, 1]: the top 53 bits of one raw integer, plus 1, times 2^-53.
double uniform_open0(random_stream& r);

// cos(2 pi u) and sin(2 pi u) for u in [0, 1], within an ulp or two: u is
// reduced to a quarter turn exactly, and the quarter's sine and cosine are
// polynomials in additions and products alone (fdlibm's kernels), the same
// bits on every machine, and faster than the C library's sincos.
void cos_sin_turn(double u, double& c, double& s);

// Two independent standard Gaussian variates by the Box-Muller transform of
// two uniform variates u1, u2: sqrt(-2 ln u1) (cos 2 pi u2, sin 2 pi u2).
void gaussian_pair(random_stream& r, double& g1, double& g2);

// ---- The PSD of a test and the record -------------------------------------

// The PSD of a test is a breakpoint PSD (G^2/Hz at ascending frequencies, Hz),
// 0 outside its points.

// Value of the profile at f (Hz): the power law through the points around f,
// 0 outside the first to last point and on a segment with an end at 0.
double profile_level(const breakpoint_psd& p, double f);

// Samples of one simulated test: a periodic record of n samples at fs (Hz),
// n / fs = the test's duration, preceded by `warmup` samples taken from its
// own end.
struct record_plan {
    std::size_t n = 0;       // samples of one period, even, 2^a 3^b 5^c
    double fs = 0;           // Hz
    std::size_t warmup = 0;  // samples before the period
};

// Most samples (period plus warm-up) of one record: 2^27, about 1 GB of
// record, spectrum and tables per record at 8 bytes a sample; with a worker
// per core and the filter bank's buffers a few GB in all.
inline constexpr std::size_t max_record_samples = std::size_t{1} << 27;

// Least n of the form 2 m with m = 2^a 3^b 5^c that is n_min or more (n_min 2 or
// more); 0 when there is none below max_record_samples * 2.
std::size_t fft_size(std::size_t n_min);

// Warm-up (s) in which the free response of the oscillator fn (Hz), damping
// ratio zeta, falls to 1/1000: ln(1000) / (2 pi zeta fn).
double warmup_seconds(double fn, double zeta);

// Least sample rate (Hz) at which the filter bank reaches fn_max (Hz): 2.5 fn_max.
double least_sample_rate(double fn_max);

// Record of `duration` s for natural frequencies up to fn_max (Hz), the lowest
// fn_min, damping ratio zeta: n the least FFT size at or above 2.5 fn_max
// duration (so that fn_max is within the filter bank's reach), and a warm-up
// of ln(1000) / (2 pi zeta fn_min) seconds, in which the free response of the
// slowest oscillator falls to 1/1000. n is 0 when no FFT size fits.
record_plan plan_record(double duration, double fn_min, double fn_max, double zeta);

// True when the plan has a record and it fits: n + warmup at most max_record_samples.
bool plan_fits(const record_plan& plan);

// The longest duration (s) whose plan fits for fn_min, fn_max and zeta, found
// from max_record_samples / least_sample_rate(fn_max) down in steps of 1 %;
// the plan of that duration to `plan`. At or below 1 / fn_min (no duration of
// more than a cycle of fn_min fits) when the warm-up alone is too long.
double longest_duration(double fn_min, double fn_max, double zeta, record_plan& plan);

// Generator of the records of one profile: the amplitude of each frequency
// line (built once), and the inverse FFT. generate() is safe to call from
// several threads at once, each with its own work buffers.
class record_generator {
public:
    record_generator(const breakpoint_psd& p, const record_plan& plan);
    ~record_generator();
    record_generator(const record_generator&) = delete;
    record_generator& operator=(const record_generator&) = delete;

    // Fills x with warmup + n samples (G): line k = 1 .. n/2 - 1 of the period
    // has the complex amplitude amp[k] (g1 + i g2), g1 and g2 Gaussian from r
    // (drawn in ascending k, for the lines with amp[k] above 0), amp[k] =
    // sqrt(P(k / T) / T) / 2, so that the record's expected mean square is
    // the sum of P(k / T) / T over the lines: the area under the PSD.
    void generate(random_stream& r, std::vector<double>& x, std::vector<std::complex<double>>& work) const;

    const std::vector<double>& amplitudes() const { return amp_; }

private:
    // out[2j] + i out[2j+1] = sum over k of in[k] exp(2 pi i j k / m), m = n/2;
    // `matrix` holds m + rows_ points of work.
    void inverse_fft(const std::complex<double>* in, std::complex<double>* matrix, double* out) const;

    record_plan plan_;
    std::vector<double> amp_;                // amp[k], k = 0 .. n/2
    std::vector<std::complex<double>> rot_;  // exp(2 pi i k / n), k = 0 .. n/2 - 1
    // The inverse FFT of m = n/2 points in four steps on a matrix of rows_ by
    // cols_ = m / rows_ (rows_ <= cols_): an FFT of each row, twiddles, an
    // FFT of each column.
    std::size_t rows_ = 1, cols_ = 1;
    std::vector<std::complex<double>> twiddle_low_;   // exp(2 pi i r / m), r = 0 .. cols_ - 1
    std::vector<std::complex<double>> twiddle_high_;  // exp(2 pi i q / rows_), q = 0 .. rows_ - 1
    std::unique_ptr<kissfft<double>> fft_cols_;       // inverse, cols_ points; none for 1
    std::unique_ptr<kissfft<double>> fft_rows_;       // inverse, rows_ points; none for 1
};

// ---- Theory -----------------------------------------------------------------

// Spectral moments of the absolute-acceleration response of the oscillator fn
// (Hz), damping ratio zeta, to the profile: m0 = integral of P(f) trans(f/fn)
// df (G^2) and m2 = integral of f^2 P(f) trans(f/fn) df (G^2 Hz^2). Each
// segment of the profile is cut into pieces of at most 1 + zeta/20 in ratio,
// over each of which the response PSD is taken as straight on log-log axes
// and integrated exactly (segment_integral): the relative error is well
// below 1e-3 (the log-log curvature of trans is about 2/zeta^2 at most).
struct spectral_moments {
    double m0 = 0;
    double m2 = 0;
};
spectral_moments response_moments(const breakpoint_psd& p, double fn, double zeta);

// ---- The simulation ---------------------------------------------------------

struct simulation_options {
    int tests = 1;            // K
    double duration = 0;      // T, s
    std::uint64_t seed = 1;
    double zeta = 0.05;       // damping ratio
    parallel::pool* pool = nullptr;  // the threads across tests (none: the calling
                              // thread alone); the results do not depend on it
    std::uint64_t first_test = 0;  // the streams of tests first_test .. first_test + K - 1
};

// Largest absolute response peak (G) of each oscillator in each test:
// peaks[test * fn.size() + i], test counted from opt.first_test; and the time
// spent, summed over the workers.
struct simulation_result {
    std::vector<double> peaks;
    double generation_seconds = 0;
    double filtering_seconds = 0;
};

// Called now and then from the calling thread with the tests done so far.
using progress_function = std::function<void(int done)>;

// Runs opt.tests tests of the profile on the natural frequencies fn (Hz,
// ascending, each at most max_natural_frequency(plan.fs)).
simulation_result simulate_tests(const breakpoint_psd& p, const record_plan& plan, const std::vector<double>& fn,
                                 const simulation_options& opt, const progress_function& progress);

// Quantile p (0 to 1) of the sorted values v (not empty): linear between the
// order statistics at (size - 1) p.
double sorted_quantile(const std::vector<double>& v, double p);

// The largest peaks of natural frequency i (of nf) over the tests, ascending:
// peaks[test * nf + i] for every test, as simulate_tests gives them.
std::vector<double> sorted_peaks(const std::vector<double>& peaks, std::size_t nf, std::size_t i);

// Share of the sorted peaks (not empty) at or above `level`.
double fraction_reaching(const std::vector<double>& sorted, double level);

// The distribution of the largest absolute peak at one natural frequency
// over the tests, and the theory's expected largest peak beside it.
struct peak_distribution {
    double fn;         // Hz
    double median;     // G
    double q10;        // G
    double q90;        // G
    double fraction;   // of the tests whose largest peak is at or above the level asked
    double davenport;  // G, Davenport's expected largest peak of the profile's response
};

// Per natural frequency fn[i] the distribution of peaks (as from
// simulate_tests, of one test or more), the fraction reaching level[i], and
// Davenport's expected largest peak of the response to p over `duration` s.
std::vector<peak_distribution> peak_distributions(const std::vector<double>& fn, const std::vector<double>& level,
                                                  const std::vector<double>& peaks, const breakpoint_psd& p, double zeta,
                                                  double duration);

}  // namespace qv::simulate
