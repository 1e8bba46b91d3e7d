// A simulated random test.
//
// The shaker's base acceleration is a stationary Gaussian process with the
// one-sided PSD P(f). Over a test of T seconds it is drawn as one period of a
// periodic process: the lines k / T, k = 1 .. n/2 - 1, each with a complex
// amplitude whose real and imaginary parts are independent Gaussians of
// variance P(k/T) / (4 T). Such a record is exactly Gaussian; each line has
// a uniformly random phase and a Rayleigh-distributed magnitude, so that the
// power in any band scatters from test to test as it does over T seconds of a
// real random test (lines of fixed magnitude would make the response of every
// oscillator exactly as strong in each test, and narrow the spread of peaks).
// The record's expected mean square is the sum of P(k/T) / T over the lines,
// the area under the PSD to within the midpoint rule's error on lines 1/T
// apart. The inverse FFT of n real points is computed as one complex inverse
// FFT of n/2 points on the even and odd samples packed together, in four
// steps of short FFTs (kissfft) that work in the cache.
//
// A periodic record lets the oscillators start in steady state: the record
// is preceded by its own last `warmup` samples, long enough for the free
// response of the slowest oscillator to fall to 1/1000 (ln(1000) / (2 pi zeta
// fn) seconds). The response over the warm-up tends to the steady response of
// the period's end, which the period holds again, and grows from rest with a
// variance below the steady one; so the largest peak over the whole record is,
// but for a rare excess in the warm-up, that of the steady response over one
// period T.
//
// Davenport's expected largest peak of a stationary Gaussian response with RMS
// sqrt(m0) and zero up-crossing rate nu0 = sqrt(m2 / m0) over T seconds is
// (sqrt(2 ln(nu0 T)) + 0.5772 / sqrt(2 ln(nu0 T))) sqrt(m0), with m0 and m2 the
// spectral moments of the response PSD P(f) trans(f/fn).
#include "simulate/simulate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <kissfft.hh>

#include "oscillator/oscillator.h"
#include "peak_statistics/peak_statistics.h"
#include "response/response.h"
#include "synthesis/vrs.h"

namespace qv::simulate {

namespace {

// splitmix64's output function (Steele, Lea and Flood).
std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// 0x9e3779b97f4a7c15 = 2^64 / golden ratio, splitmix64's increment.
constexpr std::uint64_t golden_gamma = 0x9e3779b97f4a7c15u;

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// 6.283185307179586 = 2 pi, the nearest double.
constexpr double two_pi = 6.283185307179586;

// 1.1102230246251565e-16 = 2^-53.
constexpr double two_pow_m53 = 1.1102230246251565e-16;

}  // namespace

std::uint64_t random_stream::next()
{
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

random_stream test_stream(std::uint64_t seed, std::uint64_t test)
{
    std::uint64_t x = mix64(seed + mix64(test));
    random_stream r{};
    for (auto& word : r.s) word = mix64(x += golden_gamma);
    return r;
}

double uniform_open0(random_stream& r) { return static_cast<double>((r.next() >> 11) + 1) * two_pow_m53; }

void cos_sin_turn(double u, double& c, double& s)
{
    // u = q/4 + r with |r| <= 1/8, the difference exact (u is within a
    // factor 2 of q/4, or q is 0); the angle 2 pi u = q pi/2 + x, with
    // x = 2 pi r rounded once and |x| <= pi/4.
    const double q = std::nearbyint(4 * u);
    const double x = two_pi * (u - q / 4);
    // fdlibm's kernels on |x| <= pi/4, minimax polynomials in z = x^2 with
    // errors below 2^-58 relative to their results. Their coefficients come
    // with this notice:
    //   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
    //   Developed at SunPro, a Sun Microsystems, Inc. business.
    //   Permission to use, copy, modify, and distribute this
    //   software is freely granted, provided that this notice
    //   is preserved.
    const double z = x * x;
    const double sin_x = x + x * z * (-1.66666666666666324348e-01 +
                                      z * (8.33333333332248946124e-03 +
                                           z * (-1.98412698298579493134e-04 +
                                                z * (2.75573137070700676789e-06 +
                                                     z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
    const double r = z * (4.16666666666666019037e-02 +
                          z * (-1.38888888888741095749e-03 +
                               z * (2.48015872894767294178e-05 +
                                    z * (-2.75573143513906633035e-07 +
                                         z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    // cos x = 1 - z/2 + z r, with 1 - z/2 split as w + ((1 - w) - z/2) so
    // that its rounding is carried.
    const double half_z = 0.5 * z, w = 1 - half_z;
    const double cos_x = w + (((1 - w) - half_z) + z * r);
    // Quarter q: (cos x, sin x), (-sin x, cos x), (-cos x, -sin x),
    // (sin x, -cos x); chosen without branches, as q is random.
    const unsigned quarter = static_cast<unsigned>(q);
    const double pair[2] = {cos_x, sin_x};
    const double sign[2] = {1.0, -1.0};
    c = sign[((quarter + 1) >> 1) & 1] * pair[quarter & 1];
    s = sign[(quarter >> 1) & 1] * pair[(quarter & 1) ^ 1];
}

void gaussian_pair(random_stream& r, double& g1, double& g2)
{
    const double u1 = uniform_open0(r), u2 = uniform_open0(r);
    const double radius = std::sqrt(-2 * std::log(u1));
    double c, s;
    cos_sin_turn(u2, c, s);
    g1 = radius * c;
    g2 = radius * s;
}

double profile_level(const breakpoint_psd& p, double f)
{
    const std::size_t n = p.freq.size();
    if (n == 0 || !(f >= p.freq[0]) || !(f <= p.freq[n - 1])) return 0;
    if (n == 1) return p.level[0];
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(p.freq.begin(), p.freq.end(), f) - p.freq.begin());
    const std::size_t a = j == n ? n - 2 : j - 1;
    const double p0 = p.level[a], p1 = p.level[a + 1];
    if (!(p0 > 0 && p1 > 0)) return f == p.freq[a] ? p0 : f == p.freq[a + 1] ? p1 : 0;
    const double s = std::log(p1 / p0) / std::log(p.freq[a + 1] / p.freq[a]);
    return p0 * std::pow(f / p.freq[a], s);
}

std::size_t fft_size(std::size_t n_min)
{
    const std::size_t m_min = (n_min + 1) / 2, m_max = max_record_samples;
    std::size_t best = 0;
    for (std::size_t a = 1; a <= m_max && best != m_min; a *= 2) {
        for (std::size_t b = a; b <= m_max; b *= 3) {
            for (std::size_t c = b; c <= m_max; c *= 5) {
                if (c >= m_min && (best == 0 || c < best)) best = c;
            }
        }
    }
    return best == 0 ? 0 : 2 * best;
}

// 6.907755278982137 = ln(1000).
double warmup_seconds(double fn, double zeta) { return 6.907755278982137 / (two_pi * zeta * fn); }

// max_natural_frequency is proportional to the rate: fn_max over its value at 1 Hz.
double least_sample_rate(double fn_max) { return fn_max / response::max_natural_frequency(1.0); }

record_plan plan_record(double duration, double fn_min, double fn_max, double zeta)
{
    record_plan plan;
    const double n_min = std::ceil(least_sample_rate(fn_max) * duration);
    if (!(n_min <= static_cast<double>(max_record_samples))) return plan;
    plan.n = fft_size(std::max(std::size_t{2}, static_cast<std::size_t>(n_min)));
    if (plan.n == 0) return plan;
    plan.fs = static_cast<double>(plan.n) / duration;
    const double warmup = std::ceil(warmup_seconds(fn_min, zeta) * plan.fs);
    plan.warmup = warmup < static_cast<double>(max_record_samples) ? static_cast<std::size_t>(warmup)
                                                                   : max_record_samples;
    return plan;
}

bool plan_fits(const record_plan& plan) { return plan.n != 0 && plan.n + plan.warmup <= max_record_samples; }

double longest_duration(double fn_min, double fn_max, double zeta, record_plan& plan)
{
    double longest = static_cast<double>(max_record_samples) / least_sample_rate(fn_max);
    plan = plan_record(longest, fn_min, fn_max, zeta);
    while (longest * fn_min > 1 && !plan_fits(plan)) {
        longest *= 0.99;
        plan = plan_record(longest, fn_min, fn_max, zeta);
    }
    return longest;
}

record_generator::record_generator(const breakpoint_psd& p, const record_plan& plan) : plan_(plan)
{
    const std::size_t half = plan.n / 2;
    const double df = plan.fs / static_cast<double>(plan.n);
    amp_.assign(half + 1, 0.0);
    for (std::size_t k = 1; k < half; ++k) {
        amp_[k] = std::sqrt(profile_level(p, static_cast<double>(k) * df) * df) / 2;
    }
    rot_.resize(half);
    for (std::size_t k = 0; k < half; ++k) {
        const double angle = two_pi * static_cast<double>(k) / static_cast<double>(plan.n);
        rot_[k] = {std::cos(angle), std::sin(angle)};
    }
    // rows_: the largest divisor of m = n/2 up to sqrt(m), so that both
    // transforms are short and every row and column fits in the cache.
    for (std::size_t a = 1; a * a <= half; ++a) {
        if (half % a == 0) rows_ = a;
    }
    cols_ = half / rows_;
    twiddle_low_.resize(cols_);
    for (std::size_t r = 0; r < cols_; ++r) {
        const double angle = two_pi * static_cast<double>(r) / static_cast<double>(half);
        twiddle_low_[r] = {std::cos(angle), std::sin(angle)};
    }
    twiddle_high_.resize(rows_);
    for (std::size_t q = 0; q < rows_; ++q) {
        const double angle = two_pi * static_cast<double>(q) / static_cast<double>(rows_);
        twiddle_high_[q] = {std::cos(angle), std::sin(angle)};
    }
    // A transform of one point (rows_ 1 for m of 1, 2, 3 or 5; cols_ 1 for
    // m of 1) is the point itself: kissfft would take its generic butterfly
    // for it, whose scratch buffer is shared by every thread that generates.
    if (cols_ > 1) fft_cols_ = std::make_unique<kissfft<double>>(cols_, true);
    if (rows_ > 1) fft_rows_ = std::make_unique<kissfft<double>>(rows_, true);
}

record_generator::~record_generator() = default;

void record_generator::generate(random_stream& r, std::vector<double>& x, std::vector<std::complex<double>>& work) const
{
    const std::size_t n = plan_.n, half = n / 2, warmup = plan_.warmup;
    // The lines of the period, X[0] = X[n/2] = 0, then the inverse FFT's
    // matrix and one of its columns behind them.
    std::vector<std::complex<double>>& line = work;
    line.resize(2 * half + 1 + rows_);
    line[0] = line[half] = {0.0, 0.0};
    for (std::size_t k = 1; k < half; ++k) {
        if (!(amp_[k] > 0)) {
            line[k] = {0.0, 0.0};
            continue;
        }
        double g1, g2;
        gaussian_pair(r, g1, g2);
        line[k] = {amp_[k] * g1, amp_[k] * g2};
    }
    // Even samples from E[k] = X[k] + conj X[n/2-k], odd ones from
    // O[k] = (X[k] - conj X[n/2-k]) exp(2 pi i k / n); z = IFFT(E + i O) of
    // n/2 points holds x[2m] + i x[2m+1]. Packed in place, k and n/2-k together.
    const auto pack = [this](std::complex<double> a, std::complex<double> b, std::size_t k) {
        const std::complex<double> e = a + std::conj(b), o = (a - std::conj(b)) * rot_[k];
        return std::complex<double>{e.real() - o.imag(), e.imag() + o.real()};
    };
    for (std::size_t k = 0; 2 * k <= half; ++k) {
        const std::size_t j = half - k;
        const std::complex<double> a = line[k], b = line[j];
        if (j < half && j != k) line[j] = pack(b, a, j);
        line[k] = pack(a, b, k);
    }
    x.resize(warmup + n);
    double* period = x.data() + warmup;
    inverse_fft(line.data(), line.data() + half + 1, period);
    const std::size_t off = (n - warmup % n) % n;
    for (std::size_t j = 0; j < warmup; ++j) x[j] = period[(off + j) % n];
}

// z[j] = sum over k of Z[k] exp(2 pi i j k / m), m = a b (a = rows_, b =
// cols_), with k = k1 + a k2 and j = j2 + b j1:
//   z[j2 + b j1] = sum over k1 of exp(2 pi i j1 k1 / a) exp(2 pi i j2 k1 / m)
//                  (sum over k2 of Z[k1 + a k2] exp(2 pi i j2 k2 / b)).
// Row k1 of the matrix holds the inner sums over j2 times the twiddle
// exp(2 pi i j2 k1 / m) = exp(2 pi i r / m) exp(2 pi i q / a), j2 k1 = q b + r
// (below m, as j2 < b and k1 < a); then each column j2 is transformed, and
// z[j] = x[2j] + i x[2j+1] goes straight to the record. One transform of all
// m points would sweep the record's memory once per radix; these sweep it twice.
void record_generator::inverse_fft(const std::complex<double>* in, std::complex<double>* matrix, double* out) const
{
    const std::size_t a = rows_, b = cols_;
    for (std::size_t k1 = 0; k1 < a; ++k1) {
        std::complex<double>* row = matrix + k1 * b;
        if (fft_cols_) {
            fft_cols_->transform(in + k1, row, 0, 1, a);
        } else {
            row[0] = in[k1];
        }
        std::size_t q = 0, r = 0;
        for (std::size_t j2 = 1; j2 < b; ++j2) {
            r += k1;  // k1 < a <= b: one carry at most
            if (r >= b) {
                r -= b;
                ++q;
            }
            row[j2] *= twiddle_low_[r] * twiddle_high_[q];
        }
    }
    std::complex<double>* column = matrix + a * b;
    for (std::size_t j2 = 0; j2 < b; ++j2) {
        if (fft_rows_) {
            fft_rows_->transform(matrix + j2, column, 0, 1, b);
        } else {
            column[0] = matrix[j2];
        }
        for (std::size_t j1 = 0; j1 < a; ++j1) {
            out[2 * (j2 + b * j1)] = column[j1].real();
            out[2 * (j2 + b * j1) + 1] = column[j1].imag();
        }
    }
}

spectral_moments response_moments(const breakpoint_psd& p, double fn, double zeta)
{
    spectral_moments m;
    for (std::size_t a = 0; a + 1 < p.freq.size(); ++a) {
        const double f0 = p.freq[a], f1 = p.freq[a + 1], p0 = p.level[a], p1 = p.level[a + 1];
        if (!(p0 > 0 && p1 > 0)) continue;
        const double s = std::log(p1 / p0) / std::log(f1 / f0);
        const auto response = [&](double f) { return p0 * std::pow(f / f0, s) * transmissibility(f / fn, zeta); };
        // Steps in ln f of max(zeta, |ln(f/fn)|) / 20: fine at the resonance,
        // where trans bends over a width zeta, and a twentieth of the distance
        // to it elsewhere, where its log-log curvature falls as 1/distance^2.
        const double u_end = std::log(f1), ln_fn = std::log(fn);
        double fa = f0, ra = response(f0), u = std::log(f0);
        while (fa < f1) {
            u += std::max(zeta, std::abs(u - ln_fn)) / 20;
            const double fb = u >= u_end ? f1 : std::exp(u);
            const double rb = response(fb);
            m.m0 += segment_integral(ra, rb, fa, fb);
            m.m2 += segment_integral(fa * fa * ra, fb * fb * rb, fa, fb);
            fa = fb;
            ra = rb;
        }
    }
    return m;
}

simulation_result simulate_tests(const breakpoint_psd& p, const record_plan& plan, const std::vector<double>& fn,
                                 const simulation_options& opt, const progress_function& progress)
{
    using clock = std::chrono::steady_clock;
    const record_generator generator(p, plan);
    const std::size_t nf = fn.size();
    const int tests = opt.tests;
    const int threads = opt.pool ? static_cast<int>(opt.pool->size()) : 1;
    const int workers = std::max(1, std::min(threads, tests));
    response::bank_options bank;
    bank.zeta = opt.zeta;
    bank.residual = 0;  // the test ends with the record: no free response after it
    // The bank shares a test among the pool's threads when the tests run one
    // at a time; inside a worker of the pool it runs on that worker alone.
    bank.pool = opt.pool;
    bank.track = response::peak_track::maximax;  // the largest magnitude is all the table needs

    simulation_result result;
    result.peaks.assign(static_cast<std::size_t>(tests) * nf, 0.0);
    std::vector<double> gen_seconds(static_cast<std::size_t>(workers)), filter_seconds(gen_seconds);
    std::atomic<int> next{0}, done{0};
    const std::thread::id caller = std::this_thread::get_id();
    auto told = clock::now();

    // Each worker takes the next test until none is left; the calling
    // thread's worker tells the progress every 250 ms. A failure (memory that
    // cannot be had) stops the others and reaches the caller through the pool.
    const auto work = [&](std::size_t w) {
        try {
            std::vector<double> x;
            std::vector<std::complex<double>> buffer;
            for (int test; (test = next.fetch_add(1)) < tests;) {
                const auto t0 = clock::now();
                random_stream r = test_stream(opt.seed, opt.first_test + static_cast<std::uint64_t>(test));
                generator.generate(r, x, buffer);
                const auto t1 = clock::now();
                const std::vector<response::peak_pair> peaks = response::shock_response(x, plan.fs, fn, bank);
                const auto t2 = clock::now();
                for (std::size_t i = 0; i < nf; ++i) {
                    result.peaks[static_cast<std::size_t>(test) * nf + i] = peaks[i].maximax();
                }
                gen_seconds[w] += std::chrono::duration<double>(t1 - t0).count();
                filter_seconds[w] += std::chrono::duration<double>(t2 - t1).count();
                const int now_done = ++done;
                if (progress && std::this_thread::get_id() == caller && t2 - told >= std::chrono::milliseconds(250)) {
                    told = t2;
                    progress(now_done);
                }
            }
        } catch (...) {
            next = tests;
            throw;
        }
    };
    parallel::for_each(opt.pool, static_cast<std::size_t>(workers), work, static_cast<unsigned>(workers));
    if (progress) progress(tests);
    for (int w = 0; w < workers; ++w) {
        result.generation_seconds += gen_seconds[static_cast<std::size_t>(w)];
        result.filtering_seconds += filter_seconds[static_cast<std::size_t>(w)];
    }
    return result;
}

double sorted_quantile(const std::vector<double>& v, double p)
{
    const double h = static_cast<double>(v.size() - 1) * p;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

std::vector<double> sorted_peaks(const std::vector<double>& peaks, std::size_t nf, std::size_t i)
{
    const std::size_t k = peaks.size() / nf;
    std::vector<double> v(k);
    for (std::size_t j = 0; j < k; ++j) v[j] = peaks[j * nf + i];
    std::sort(v.begin(), v.end());
    return v;
}

double fraction_reaching(const std::vector<double>& sorted, double level)
{
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), level);
    return static_cast<double>(sorted.end() - first) / static_cast<double>(sorted.size());
}

std::vector<peak_distribution> peak_distributions(const std::vector<double>& fn, const std::vector<double>& level,
                                                  const std::vector<double>& peaks, const breakpoint_psd& p, double zeta,
                                                  double duration)
{
    const std::size_t nf = fn.size();
    std::vector<peak_distribution> rows(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        const std::vector<double> v = sorted_peaks(peaks, nf, i);
        const spectral_moments m = response_moments(p, fn[i], zeta);
        const double nu0 = std::sqrt(m.m2 / m.m0);
        rows[i] = {fn[i],
                   sorted_quantile(v, 0.5),
                   sorted_quantile(v, 0.1),
                   sorted_quantile(v, 0.9),
                   fraction_reaching(v, level[i]),
                   davenport_factor(nu0, duration) * std::sqrt(m.m0)};
    }
    return rows;
}

}  // namespace qv::simulate
