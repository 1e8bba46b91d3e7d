// The shock response of a record: the peaks of the absolute acceleration of
// base-excited oscillators, by the ramp-invariant recursion.
//
// The oscillator. A mass on a spring and a damper whose base moves with the
// acceleration a(t); z is the motion of the mass relative to the base, w the
// natural angular frequency (2 pi fn) and zeta the damping ratio:
//
//     z'' + 2 zeta w z' + w^2 z = -a,      y = -(2 zeta w z' + w^2 z),
//
// y the absolute acceleration of the mass. From a to y the transfer function
// is H(s) = (2 zeta w s + w^2) / (s^2 + 2 zeta w s + w^2).
//
// The ramp-invariant recursion. Take the input linear between samples
// (time step T). Such an input is a sum of ramps, and a recursion that gives
// the exact response to a ramp at the sample times gives the exact response
// to the whole input. The ramp's z-transform is T z / (z - 1)^2, so
//
//     H(z) = (z - 1)^2 / (T z) * Z{ sampled inverse transform of H(s) / s^2 }.
//
// In partial fractions H(s) / s^2 = 1 / s^2 - 1 / (s^2 + 2 zeta w s + w^2):
// the s^-1 terms cancel exactly, for any damping. The first term samples to
// T z / (z - 1)^2; the second is the impulse response
// exp(-zeta w t) sin(wd t) / wd (wd = w sqrt(1 - zeta^2)), whose samples
// transform to (E sin K / wd) z / (z^2 - 2 C z + E^2) with
//
//     E = exp(-zeta w T),   K = wd T,   C = E cos K,   S = E sin(K) / K.
//
// Together
//
//     H(z) = 1 - S (z - 1)^2 / (z^2 - 2 C z + E^2)
//          = ((1 - S) z^2 + 2 (S - C) z + (E^2 - S)) / (z^2 - 2 C z + E^2):
//
//     b0 = 1 - S,   b1 = 2 (S - C),   b2 = E^2 - S,   a1 = -2 C,   a2 = E^2.
//
// These hold for every damping ratio from 0 (E = 1, K = w T) to below 1, and
// b0 + b1 + b2 = 1 + a1 + a2: a constant input passes with gain 1. The bank
// runs the first form, on d = y - x: d = -S (1 - z^-1)^2 x / (1 - 2 C z^-1 +
// E^2 z^-2), with s = S (see filter_bank.cpp).
//
// Cancellation. At small w T (fn / fs = 0.002 gives w T = 0.0126) S and C are
// both within 1e-4 of 1, and 1 - S, S - C and E^2 - S, of the size (w T)^2,
// would lose four to five digits if formed as written. So each is written as
// a sum of terms computed to full relative accuracy:
//
//     1 - S      = (1 - E) + E (1 - sinc K),
//     S - C      = E (sinc K - cos K),
//     E^2 - S    = E ((E - 1) + (1 - sinc K)),
//
// with E - 1 = expm1(-zeta w T), and for K < 1 the series
//
//     1 - sinc K       = sum_{n>=1} (-1)^(n+1) K^(2n) / (2n+1)!,
//     sinc K - cos K   = sum_{n>=1} (-1)^(n+1) 2n K^(2n) / (2n+1)!,
//
// whose terms fall by K^2 / 20 at least from the second on (at K < 1 twelve
// terms reach below 1e-17 of the first). From K = 1 up, the direct forms lose
// less than a digit. (E - 1) + (1 - sinc K) in b2 does cancel where
// zeta w T is near K^2 / 6: there b2 itself passes through 0, and its error
// stays a rounding of the terms' size, (w T)^2 / 6.
//
// The band-limited response. A record sampled at fs stands for the
// band-limited signal through its samples (what an anti-aliased recorder
// measured), with content anywhere up to 0.4 fs. The recursion takes its
// input as straight lines between samples; at the rate R those lines carry
// content f with the gain sinc^2(f / R) (0.59 at f = 0.4 fs, R = fs) and add
// images at k R +- f, which the sampled recursion folds back onto f. Every
// oscillator, whatever its fn, meets content up to 0.4 fs: one far below
// sees it through its transmissibility (its forced response), one near it
// resonates. So the choice was made for all oscillators alike:
//
// - Rate: R = upsampling fs = 4 fs, the record interpolated by the windowed
//   sinc (the interpolator class, within 2e-5 up to 0.4 fs), once a block for
//   all the oscillators of a task (a record's share of the oscillators, a
//   whole record where there are as many records as threads, or more). The
//   folded images at R = 4 fs change the response to a tone at 0.4 fs by
//   0.10 % at the most (an oscillator far below it, where the images at
//   R - f and R + f cancel to 6 (f / R)^4); at
//   R = 3 fs by 0.33 %, at R = 2 fs by 1.8 % (the sums over the images, for
//   fn from 1e-4 fs to 0.4 fs and zeta = 0.05). One rate for all also gives
//   each oscillator the same input whatever the others are: one answer.
// - Droop: the straight lines' sinc^2(f / R), up to 3.3 % at f = 0.4 fs, is
//   undone by a three-tap equaliser on the interpolated record,
//   (-a, 1 + 2 a, -a) with a = equaliser_tap: its gain 1 + 4 a sin^2(pi f / R)
//   times sinc^2(f / R) stays within 0.033 % of 1 up to 0.4 fs (a minimax fit
//   of its one free tap; with the images, the 0.10 % above).
// - Peaks between samples: at 10 samples a cycle of 0.4 fs a sampled peak may
//   read 4.9 % low, so the bank seeks each peak between the samples near it
//   (filter_bank.cpp): within 0.06 % up to 0.4 fs.
// Blanket upsampling to the rate at which the straight lines and the sampled
// peaks alone hold 0.5 % (R = 13 fs and more, 1 - cos(pi 0.4 fs / R)) would
// cost three times the work on every record; the search between samples costs
// a few percent where peaks are few and rare, and about twice the work where
// every cycle comes near the peak (a steady tone).
//
// The ends. Beyond its ends the record is continued by linear prediction
// (extension_samples each way, Burg's method of order up to 32 on the last
// 512 samples, which continues a sum of tones as the tones and lets noise
// die away), so that the interpolated record within the record's span does
// not ring as the interpolation of a cut would (a sine stopping at full
// amplitude read 1.1 % high at the oscillator tuned to it). The oscillators
// start at rest at x[0] with the input 0 one step of R before it, and run to
// the last sample; the search of the last intervals reads the predicted
// continuation. That is the record's own span, all of it with residual 0.
//
// The residual. Zeros follow the record, and the free response over them
// counts for the peaks: below fn D of about 0.5 (D the length of a pulse) the
// largest response comes after the pulse. The input falls from the last
// sample to 0 at once, and the free response from the state at the end is a
// damped sinusoid whose peaks come in closed form (raise_by_free_response):
// no steps, and no interval whose search would straddle the fall.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "response/filter_bank.h"
#include "response/response.h"

namespace qv::response {

namespace {

// 1 - sin(k) / k and sin(k) / k - cos(k) for k >= 0, to full relative accuracy.
struct sinc_terms {
    double one_minus_sinc;
    double sinc_minus_cos;
};

sinc_terms sinc_terms_of(double k)
{
    if (k >= 1) {
        const double sinc = std::sin(k) / k;
        return {1 - sinc, sinc - std::cos(k)};
    }
    // term_n = (-1)^(n+1) k^(2n) / (2n+1)!, summed from the smallest term up.
    double term[12];
    const double k2 = k * k;
    double t = k2 / 6;
    for (int n = 1; n <= 12; ++n) {
        term[n - 1] = t;
        t *= -k2 / ((2.0 * n + 2) * (2.0 * n + 3));
    }
    double oms = 0, smc = 0;
    for (int n = 12; n >= 1; --n) {
        oms += term[n - 1];
        smc += 2.0 * n * term[n - 1];
    }
    return {oms, smc};
}

}  // namespace

sdof_coeffs ramp_invariant(double fn, double zeta, double dt)
{
    const double wt = 2 * std::numbers::pi * fn * dt;
    const double decay = zeta * wt;                            // zeta w T
    const double k = wt * std::sqrt((1 - zeta) * (1 + zeta));  // wd T
    const double e = std::exp(-decay);
    const double em1 = std::expm1(-decay);  // E - 1
    const sinc_terms st = sinc_terms_of(k);
    sdof_coeffs c{};
    c.b0 = -em1 + e * st.one_minus_sinc;
    c.b1 = 2 * e * st.sinc_minus_cos;
    c.b2 = e * (em1 + st.one_minus_sinc);
    c.a1 = -2 * e * std::cos(k);
    c.a2 = e * e;
    c.s = e * (k >= 1 ? std::sin(k) / k : 1 - st.one_minus_sinc);
    return c;
}

double max_natural_frequency(double fs) { return fs / 2.5; }

double natural_frequency_limit(double fs) { return max_natural_frequency(fs) * (1 + rate_slack) * (1 + 1e-9); }

int upsampling_factor(double, double) { return upsampling; }

namespace {

// 10: Kaiser's beta = 0.1102 (A - 8.7) for A = 99.4 dB, which a 32-sample
// window with a transition band of 0.2 fs reaches (Kaiser's length formula,
// A = 7.95 + 14.36 * 0.2 * 32 = 99.9 dB). Its largest passband error up to
// 0.4 fs, from the frequency response of every phase: 1.94e-5 (24 samples,
// beta 7.5, gave 3.6e-4).
constexpr double kaiser_beta = 10;

// Modified Bessel function I0(v), v >= 0, from its power series.
double bessel_i0(double v)
{
    double sum = 1, term = 1;
    const double q = v * v / 4;
    for (int k = 1; k < 60; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < 1e-18 * sum) break;
    }
    return sum;
}

}  // namespace

interpolator::interpolator(int L, simd::target path)
    : L_(L), path_(path), taps_(static_cast<std::size_t>(L) * 2 * sinc_half), tapst_(taps_.size())
{
    simd::require(path, "interpolator");
    const double pi = std::numbers::pi;
    const double i0_beta = bessel_i0(kaiser_beta);
    for (int p = 0; p < L; ++p) {
        double* h = taps_.data() + static_cast<std::ptrdiff_t>(p) * 2 * sinc_half;
        const double tau = static_cast<double>(p) / L;
        double sum = 0;
        for (int j = -sinc_half + 1; j <= sinc_half; ++j) {
            const double t = j - tau;  // time from the interpolated point, input samples
            const double r = t / sinc_half;
            const double win = bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0_beta;
            const double sinc = t == 0 ? 1 : std::sin(pi * t) / (pi * t);
            h[j + sinc_half - 1] = p == 0 ? (j == 0 ? 1 : 0) : win * sinc;
            sum += h[j + sinc_half - 1];
        }
        for (int j = 0; j < 2 * sinc_half; ++j) h[j] /= sum;
    }
    for (int p = 0; p < L; ++p)
        for (int j = 0; j < 2 * sinc_half; ++j)
            tapst_[static_cast<std::size_t>(j * L + p)] = taps_[static_cast<std::size_t>(p * 2 * sinc_half + j)];
}

void interpolator::run(std::span<const double> x, std::ptrdiff_t m0, std::span<double> out) const
{
    const std::span<const double> parts[] = {x};
    run(parts, m0, out);
}

void interpolator::run(std::span<const std::span<const double>> parts, std::ptrdiff_t m0, std::span<double> out) const
{
    if (out.empty()) return;
    const std::ptrdiff_t L = L_;
    const std::ptrdiff_t m1 = m0 + static_cast<std::ptrdiff_t>(out.size());  // one past the last
    const std::ptrdiff_t n_lo = m0 / L;                           // input sample at or before m0
    const std::ptrdiff_t n_hi = (m1 - 1) / L;                     // at or before the last
    const std::ptrdiff_t count = n_hi - n_lo + 1;
    // The input from n_lo - sinc_half + 1 to n_hi + sinc_half, 0 outside x.
    const std::ptrdiff_t first = n_lo - sinc_half + 1;
    std::vector<double> seg(static_cast<std::size_t>(count + 2 * sinc_half - 1), 0.0);
    std::ptrdiff_t start = 0;  // of the part in the whole
    for (const std::span<const double> x : parts) {
        const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(x.size());
        const std::ptrdiff_t c0 = std::max(first, start);
        const std::ptrdiff_t c1 = std::min(first + static_cast<std::ptrdiff_t>(seg.size()), start + nx);
        if (c0 < c1) std::copy(x.begin() + (c0 - start), x.begin() + (c1 - start), seg.begin() + (c0 - first));
        start += nx;
    }
    // Every phase of the input samples n_lo to n_hi: in place when the block
    // is whole input steps, else through a buffer.
    const bool whole = m0 % L == 0 && m1 % L == 0;
    std::vector<double> buf(whole ? 0 : static_cast<std::size_t>(count * L));
    double* dst = whole ? out.data() : buf.data();
    detail::interpolate(taps_.data(), tapst_.data(), L_, seg.data(), count, dst, path_);
    if (!whole) std::copy(buf.begin() + (m0 - n_lo * L), buf.begin() + (m1 - n_lo * L), out.begin());
}


namespace {

// Samples of a block at the rate R: 8192 doubles (64 KiB) stay in the
// second-level cache beside the record's slice.
constexpr std::ptrdiff_t block_samples = 8192;

// The equaliser's outer tap (see the top of this file): 4 a = 1/3 + 0.14728 v,
// v = (pi 0.4 / upsampling)^2, puts the error of its gain times the droop at
// +0.029 % and -0.033 % over f / R from 0 to 0.1.
constexpr double equaliser_tap = 0.0869673;

// Samples of linear prediction on each side of the record: the interpolator's
// reach (sinc_half) and the equaliser's and the search's steps past the end,
// with room.
constexpr std::ptrdiff_t extension_samples = 24;

// Coefficients a[1..p] of the linear predictor of order p of x by Burg's
// method (x[n] ~ -sum a[k] x[n-k]; a[0] = 1): its poles lie inside the unit
// circle, so its continuation does not grow. It stops where the error power
// has fallen to 1e-12 of the signal's (a smooth signal, or a sum of few
// tones, is then predicted to 1e-6 of its size): further orders would fit the
// rounding of a clean record, with coefficients that magnify it (a 12-digit
// record moved peaks by 1e-6).
std::vector<double> burg(const std::vector<double>& x, int p)
{
    const std::size_t n = x.size();
    std::vector<double> a(static_cast<std::size_t>(p) + 1, 0.0);
    a[0] = 1;
    std::vector<double> f(x), b(x);
    double d = 0;
    for (const double v : x) d += 2 * v * v;
    d -= f[0] * f[0] + b[n - 1] * b[n - 1];
    const double floor = 1e-12 * d;
    for (std::size_t k = 0; k < static_cast<std::size_t>(p); ++k) {
        if (!(d > floor && d > 1e-300)) break;
        double mu = 0;
        for (std::size_t i = 0; i + k + 1 < n; ++i) mu += f[i + k + 1] * b[i];
        mu *= -2 / d;
        for (std::size_t j = 0; j <= (k + 1) / 2; ++j) {
            const double t1 = a[j] + mu * a[k + 1 - j], t2 = a[k + 1 - j] + mu * a[j];
            a[j] = t1;
            a[k + 1 - j] = t2;
        }
        for (std::size_t i = 0; i + k + 1 < n; ++i) {
            const double t1 = f[i + k + 1] + mu * b[i], t2 = b[i] + mu * f[i + k + 1];
            f[i + k + 1] = t1;
            b[i] = t2;
        }
        d = (1 - mu * mu) * d - f[k + 1] * f[k + 1] - b[n - k - 2] * b[n - k - 2];
    }
    return a;
}

// The `count` samples that follow seg (in time order) by linear prediction
// from its last 512 samples, scaled to at most 1 and the continuation held
// within the largest magnitude among them; zeros for fewer than 8 samples.
std::vector<double> continuation(std::span<const double> seg, std::ptrdiff_t count)
{
    std::vector<double> out(static_cast<std::size_t>(count), 0.0);
    const std::size_t m = std::min<std::size_t>(seg.size(), 512);
    if (m < 8) return out;
    std::vector<double> w(seg.end() - static_cast<std::ptrdiff_t>(m), seg.end());
    double top = 0;
    for (const double v : w) top = std::max(top, std::fabs(v));
    if (!(top > 0) || !std::isfinite(top)) return out;
    for (double& v : w) v /= top;
    const int p = static_cast<int>(std::min<std::size_t>(32, m / 4));
    const std::vector<double> a = burg(w, p);
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        double v = 0;
        for (int j = 1; j <= p; ++j) v -= a[static_cast<std::size_t>(j)] * w[w.size() - static_cast<std::size_t>(j)];
        v = std::clamp(v, -1.0, 1.0);
        w.push_back(v);
        out[static_cast<std::size_t>(k)] = v * top;
    }
    return out;
}

// The record with extension_samples of linear prediction before and after,
// as three parts (the record itself not copied).
struct extended_record {
    std::vector<double> before, after;
    std::span<const double> parts[3];

    extended_record(const extended_record&) = delete;  // parts point into it
    extended_record& operator=(const extended_record&) = delete;

    explicit extended_record(std::span<const double> x)
    {
        const std::size_t head = std::min<std::size_t>(x.size(), 512);
        std::vector<double> reversed(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(head));
        std::reverse(reversed.begin(), reversed.end());
        before = continuation(reversed, extension_samples);
        std::reverse(before.begin(), before.end());
        after = continuation(x, extension_samples);
        parts[0] = before;
        parts[1] = x;
        parts[2] = after;
    }
};

// The input of the oscillators at the rate R = upsampling fs, step m at time
// m / R from x[0]: the extended record interpolated and equalised up to the
// last sample (step `span` - 1), zeros after it.
class bank_input {
public:
    bank_input(const extended_record& xe, std::ptrdiff_t span, simd::target path)
        : xe_(xe), span_(span), ip_(upsampling, path)
    {
    }

    // Steps m0 to m0 + out.size() - 1; `past_span` takes the interpolated
    // record for the steps past the span too (the search's steps ahead when
    // nothing follows the record).
    void fill(std::ptrdiff_t m0, std::span<double> out, bool past_span = false)
    {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(out.size());
        const std::ptrdiff_t m1 = past_span ? m0 + n : std::min(m0 + n, span_);
        if (m1 > m0) {
            // The interpolated record from m0 - 1 to m1, the equaliser's reach.
            u_.resize(static_cast<std::size_t>(m1 - m0 + 2));
            ip_.run(xe_.parts, m0 - 1 + extension_samples * upsampling, u_);
            constexpr double a = equaliser_tap, c = 1 + 2 * equaliser_tap;
            for (std::ptrdiff_t k = 0; k < m1 - m0; ++k) {
                const std::size_t i = static_cast<std::size_t>(k);
                out[i] = c * u_[i + 1] - a * (u_[i] + u_[i + 2]);
            }
        }
        for (std::ptrdiff_t m = std::max(m0, m1); m < m0 + n; ++m) out[static_cast<std::size_t>(m - m0)] = 0;
    }

private:
    const extended_record& xe_;
    std::ptrdiff_t span_;
    interpolator ip_;
    std::vector<double> u_;
};

// The free response after the record, in closed form. After the last
// sample, at T, the input is 0 (it falls from the last value x_T at once:
// the recursion's straight line to a next sample of 0 would add the area of
// half a step of x_T, which oscillators far below feel as much as the end
// itself). The absolute acceleration is then a damped sinusoid from y(T),
//     y(T + t) = e^(-s t) (A cos wd t + B sin wd t),   s = zeta w,
// whose largest values of either sign come at its first two extremes, where
// y' = 0: tan(wd t) = (wd B - s A) / (s B + wd A), half a period apart.
// A = y(T), the last response; B from the response one step dt later,
// y1 = u1 - x_T r1: u1 the recursion's next step fed 0 (the input falling
// along the straight line), r1 the response one step after it starts to the
// unit right half-hat (1 falling to 0 over dt), which the fall at once takes
// away. With the step response of the absolute acceleration
// S(t) = 1 - e^(-s t) (cos wd t - (s / wd) sin wd t) and its integral, the
// ramp response P(t) = t - e^(-s t) sin(wd t) / wd, the half-hat is the step
// less the ramp over dt: r1 = S(dt) - P(dt) / dt. The peaks over (T, T + D],
// D the residual, raise p.
void raise_by_free_response(const detail::bank_group& g, int l, double fn, double zeta, double dt, double duration,
                            peak_track track, peak_pair& p)
{
    const double w = 2 * std::numbers::pi * fn, s = zeta * w, wd = w * std::sqrt((1 - zeta) * (1 + zeta));
    const double e = std::exp(-s * dt), c = std::cos(wd * dt), sn = std::sin(wd * dt);
    const double r1 = 1 - e * (c - s / wd * sn) - (1 - e * sn / (wd * dt));
    // The recursion's next step fed 0, in the bank's form: d = y - x.
    const double u1 = g.ns[l] * ((0 - 2 * g.x1) + g.x2) - g.a2[l] * g.d2[l] - g.a1[l] * g.d1[l];
    const double a = g.x1 + g.d1[l];
    const double y1 = u1 - g.x1 * r1;
    const double b = (y1 / e - a * c) / sn;
    const auto y = [&](double t) { return std::exp(-s * t) * (a * std::cos(wd * t) + b * std::sin(wd * t)); };
    double th = std::atan2(wd * b - s * a, s * b + wd * a);  // wd t of an extreme, modulo pi
    while (th <= 0) th += std::numbers::pi;
    const double t0 = th / wd, t1 = t0 + std::numbers::pi / wd;
    for (const double t : {t0, t1, duration}) {
        if (!(t > 0 && t <= duration)) continue;
        const double v = y(t);
        if (track == peak_track::maximax) {
            p.pos = p.neg = std::max(p.pos, std::fabs(v));
        } else {
            p.pos = std::max(p.pos, v);
            p.neg = std::max(p.neg, -v);
        }
    }
}

// Oscillators [first, last) of fn, one group (at most group_lanes).
struct group_range {
    std::size_t first, last;
};

// Runs the groups over the record's span (`span` steps), then the steps
// ahead, adds the free response over `residual` seconds, and writes their
// peaks.
void run_groups(std::span<const group_range> ranges, const extended_record& xe, std::ptrdiff_t span,
                double residual, double fs, std::span<const double> fn, const bank_options& opt,
                simd::target path, std::span<peak_pair> peaks)
{
    const double dt = 1 / (fs * upsampling);
    std::vector<std::unique_ptr<detail::bank_group>> groups;
    for (const group_range& r : ranges) {
        std::vector<sdof_coeffs> c;
        for (std::size_t i = r.first; i < r.last; ++i) c.push_back(ramp_invariant(fn[i], opt.zeta, dt));
        groups.push_back(std::make_unique<detail::bank_group>(detail::make_group(c)));
    }
    bank_input input(xe, span, path);
    std::vector<double> buf(static_cast<std::size_t>(block_samples));
    for (std::ptrdiff_t m = 0; m < span; m += block_samples) {
        const std::span<double> block = std::span<double>(buf).first(static_cast<std::size_t>(std::min(block_samples, span - m)));
        input.fill(m, block);
        for (auto& g : groups) detail::run_group(*g, block, opt.track, path);
    }
    // The free response over the residual, from the state at the end.
    std::vector<peak_pair> after(peaks.size());
    if (residual > 0) {
        for (std::size_t k = 0; k < ranges.size(); ++k)
            for (std::size_t i = ranges[k].first; i < ranges[k].last; ++i)
                raise_by_free_response(*groups[k], static_cast<int>(i - ranges[k].first), fn[i], opt.zeta, dt,
                                       residual, opt.track, after[i]);
    }
    double ahead[detail::lookahead_steps];
    input.fill(span, ahead, true);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        detail::finish_group(*groups[k], ahead, opt.track, path);
        for (std::size_t i = ranges[k].first; i < ranges[k].last; ++i) {
            const peak_pair p = detail::group_peak(*groups[k], static_cast<int>(i - ranges[k].first), opt.track);
            peaks[i] = {std::max(p.pos, after[i].pos), std::max(p.neg, after[i].neg)};
        }
    }
}

}  // namespace

std::vector<std::vector<peak_pair>> shock_responses(std::span<const std::span<const double>> records, double fs,
                                                    std::span<const double> fn, const bank_options& opt,
                                                    simd::target path)
{
    simd::require(path, "shock_response");
    if (!(fs > 0) || !std::isfinite(fs)) throw std::invalid_argument("shock_response: sample rate not above 0");
    if (!(opt.zeta >= 0 && opt.zeta < 1)) throw std::invalid_argument("shock_response: damping ratio not in [0, 1)");
    const double f_top = natural_frequency_limit(fs);
    for (const double f : fn)
        if (!(f > 0 && f <= f_top)) throw std::invalid_argument("shock_response: natural frequency not in (0, natural_frequency_limit(fs)]");
    // At most 1e12 samples of zeros (a year at 30 kHz): counts stay far within
    // 64 bits, even upsampled.
    if (!(opt.residual <= 1e12 / fs)) throw std::invalid_argument("shock_response: residual not finite or too long");
    std::vector<std::vector<peak_pair>> peaks(records.size(), std::vector<peak_pair>(fn.size()));
    if (fn.empty()) return peaks;

    // Samples at fs after the record: the zeros of the residual.
    std::ptrdiff_t residual = 0;
    if (opt.residual < 0) {
        const double f_low = *std::min_element(fn.begin(), fn.end());
        if (!(fs / f_low <= 1e12)) throw std::invalid_argument("shock_response: residual not finite or too long");
        residual = static_cast<std::ptrdiff_t>(std::ceil(fs / f_low));
    } else if (opt.residual > 0) {
        residual = static_cast<std::ptrdiff_t>(std::ceil(opt.residual * fs));
    }

    // Groups of consecutive oscillators, as even as group_lanes allows.
    const std::size_t n = fn.size();
    const std::size_t ngroups = (n + detail::group_lanes - 1) / detail::group_lanes;
    std::vector<group_range> ranges;
    for (std::size_t k = 0; k < ngroups; ++k) ranges.push_back({k * n / ngroups, (k + 1) * n / ngroups});

    // The work in tasks of equal size: each record's groups in `slices`
    // shares, so that the tasks (a multiple of the threads) split evenly, a
    // task interpolating its record once for its own groups. An oscillator's
    // steps are the same whatever its group, task and thread: results
    // bit-identical for any thread count.
    std::vector<std::size_t> live;  // the records with samples
    for (std::size_t r = 0; r < records.size(); ++r)
        if (!records[r].empty()) live.push_back(r);
    if (live.empty()) return peaks;
    // Threads only where the work repays waking them: a grain of 2e5
    // oscillator steps at R is some 0.1 ms of the bank, several times a
    // wake-up (a 40-point SRS of a shock history is below it).
    double steps = 0;
    for (const std::size_t r : live)
        steps += (static_cast<double>(records[r].size()) + static_cast<double>(residual)) * upsampling;
    const unsigned pool_threads = opt.pool ? opt.pool->size() : 1;
    unsigned threads = parallel::worth(steps * static_cast<double>(n), 2e5, pool_threads);
    const std::size_t slices = std::min(threads / std::gcd(static_cast<std::size_t>(threads), live.size()), ngroups);
    const std::size_t tasks = live.size() * slices;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, tasks));
    // A task's failure (memory that cannot be had) is passed to the caller
    // by the pool once every task has ended, not left to end the process.
    parallel::for_each(opt.pool, tasks, [&](std::size_t k) {
        const std::span<const double> x = records[live[k / slices]];
        const std::size_t s = k % slices, g0 = s * ngroups / slices, g1 = (s + 1) * ngroups / slices;
        // Steps at R: the record's span from x[0] to its last sample.
        const std::ptrdiff_t span = (static_cast<std::ptrdiff_t>(x.size()) - 1) * upsampling + 1;
        run_groups(std::span<const group_range>(ranges).subspan(g0, g1 - g0), extended_record(x), span,
                   static_cast<double>(residual) / fs, fs, fn, opt, path, peaks[live[k / slices]]);
    }, threads);
    return peaks;
}

std::vector<std::vector<peak_pair>> shock_responses(std::span<const std::span<const double>> records, double fs,
                                                    std::span<const double> fn, const bank_options& opt)
{
    return shock_responses(records, fs, fn, opt, simd::chosen());
}

std::vector<peak_pair> shock_response(std::span<const double> x, double fs, std::span<const double> fn,
                                      const bank_options& opt, simd::target path)
{
    const std::span<const double> records[] = {x};
    return std::move(shock_responses(records, fs, fn, opt, path)[0]);
}

std::vector<peak_pair> shock_response(std::span<const double> x, double fs, std::span<const double> fn,
                                      const bank_options& opt)
{
    return shock_response(x, fs, fn, opt, simd::chosen());
}

}  // namespace qv::response
