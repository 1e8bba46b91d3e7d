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
// b0 + b1 + b2 = 1 + a1 + a2: a constant input passes with gain 1.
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
// The peak between samples. The largest sample of a response misses its peak
// between samples, and the input taken as linear between samples lowers the
// content at fn a little; both fall with the square of the samples per cycle
// (see min_samples_per_cycle). Each oscillator therefore runs at fs L, L the
// least power of two that gives it 48 samples per cycle, on the record
// upsampled by L with a windowed-sinc interpolator (the interpolator class).
// The oscillators of one L form groups of up to 32 on one upsampled record;
// a group short of oscillators may take those of the next factor down into
// its spare lanes (cheapest_groups), which then run at twice the rate they
// need.
//
// The residual. Zeros follow the record, and the free response over them
// counts for the peaks: below fn D of about 0.5 (D the length of a pulse) the
// largest response comes after the pulse.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <thread>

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
    return c;
}

double max_natural_frequency(double fs) { return fs / 2.5; }

int upsampling_factor(double fn, double fs)
{
    int L = 1;
    while (fs * L < min_samples_per_cycle * fn && L < (1 << 20)) L *= 2;
    return L;
}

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

interpolator::interpolator(int L)
    : L_(L), taps_(static_cast<std::size_t>(L) * 2 * sinc_half), tapst_(taps_.size())
{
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
    if (out.empty()) return;
    static const bank_path path = bank_best_path();
    const std::ptrdiff_t L = L_;
    const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(x.size());
    const std::ptrdiff_t m1 = m0 + static_cast<std::ptrdiff_t>(out.size());  // one past the last
    const std::ptrdiff_t n_lo = m0 / L;                           // input sample at or before m0
    const std::ptrdiff_t n_hi = (m1 - 1) / L;                     // at or before the last
    const std::ptrdiff_t count = n_hi - n_lo + 1;
    // The input from n_lo - sinc_half + 1 to n_hi + sinc_half, 0 outside x.
    const std::ptrdiff_t first = n_lo - sinc_half + 1;
    std::vector<double> seg(static_cast<std::size_t>(count + 2 * sinc_half - 1), 0.0);
    const std::ptrdiff_t c0 = std::max(first, std::ptrdiff_t{0}), c1 = std::min(first + static_cast<std::ptrdiff_t>(seg.size()), nx);
    if (c0 < c1) std::copy(x.begin() + c0, x.begin() + c1, seg.begin() + (c0 - first));
    // Every phase of the input samples n_lo to n_hi: in place when the block
    // is whole input steps, else through a buffer.
    const bool whole = m0 % L == 0 && m1 % L == 0;
    std::vector<double> buf(whole ? 0 : static_cast<std::size_t>(count * L));
    double* dst = whole ? out.data() : buf.data();
    detail::interpolate(taps_.data(), tapst_.data(), L_, seg.data(), count, dst, path);
    if (!whole) std::copy(buf.begin() + (m0 - n_lo * L), buf.begin() + (m1 - n_lo * L), out.begin());
}

namespace {

// Upsampled samples a block: 8192 doubles (64 KiB) stay in the second-level
// cache beside the record's slice.
constexpr std::ptrdiff_t block_samples = 8192;

// Runs the item's oscillators over the record x followed by zeros up to
// n_total samples at fs, upsampled by L; writes their peaks into peaks[idx].
void run_item(const detail::group_plan& item, std::span<const double> x, std::ptrdiff_t n_total, double fs,
              std::span<const double> fn, const bank_options& opt, bank_path path,
              std::span<peak_pair> peaks)
{
    std::vector<sdof_coeffs> c;
    const double dt = 1 / (fs * item.L);
    for (const std::size_t i : item.idx) c.push_back(ramp_invariant(fn[i], opt.zeta, dt));
    auto g = std::make_unique<detail::bank_group>(detail::make_group(c));
    std::vector<double> buf(static_cast<std::size_t>(block_samples));
    if (item.L == 1) {
        detail::run_group(*g, x, opt.track, path);
        std::fill(buf.begin(), buf.end(), 0.0);
        for (std::ptrdiff_t m = static_cast<std::ptrdiff_t>(x.size()); m < n_total; m += block_samples) {
            const std::ptrdiff_t n = std::min(block_samples, n_total - m);
            detail::run_group(*g, std::span<const double>(buf).first(static_cast<std::size_t>(n)), opt.track, path);
        }
    } else {
        const interpolator ip(item.L);
        const std::ptrdiff_t m_total = n_total > 0 ? (n_total - 1) * item.L + 1 : 0;
        for (std::ptrdiff_t m = 0; m < m_total; m += block_samples) {
            const std::ptrdiff_t n = std::min(block_samples, m_total - m);
            const std::span<double> out = std::span<double>(buf).first(static_cast<std::size_t>(n));
            ip.run(x, m, out);
            detail::run_group(*g, out, opt.track, path);
        }
    }
    for (std::size_t l = 0; l < item.idx.size(); ++l) peaks[item.idx[l]] = detail::group_peak(*g, static_cast<int>(l), opt.track);
}

// Cost in cycles per input sample of a group of k oscillators at the factor
// L on the AVX-512 path (the model that the grouping minimises): a step is
// the time of 2.5 cycles a vector of eight, or the 4-cycle latency of the
// chain for a single vector, L steps an input sample; the interpolator adds
// about 2 cycles an output but for phase 0, a copy. A hundredth of a cycle
// an oscillator step makes a needless higher factor cost a little.
double group_cost(int L, std::size_t k)
{
    const double vectors = static_cast<double>((k + 7) / 8);
    const double step = std::max(4.0, 2.5 * vectors) + 0.01 * static_cast<double>(k);
    const double interp = L > 1 ? 2.0 * (L - 1) / L : 0.0;
    return L * (step + interp);
}

// Oscillators order[first, last) in one group at the factor `factor`.
struct group_span {
    std::size_t first, last;
    int factor;
    double cost;
};

// The oscillators, in the order of their factors, cut into groups of up to
// group_lanes that cost the least by group_cost, each group at the highest
// factor among its oscillators. Mostly each factor makes its own groups; but
// a group with few oscillators (the top octave holds four to five near
// fs / 2.5) is bound by the chain's latency and has spare lanes, and the
// oscillators of the next factor down run in them, at twice their rate, for
// less than their own group and upsampling cost. Depends on the factors
// alone: the same groups on every thread count and path.
std::vector<group_span> cheapest_groups(const std::vector<std::size_t>& order, const std::vector<int>& factor)
{
    const std::size_t n = order.size();
    std::vector<double> best(n + 1, 0.0);
    std::vector<std::size_t> cut(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        best[i] = -1;
        const int L = factor[order[i - 1]];
        for (std::size_t k = 1; k <= std::min<std::size_t>(detail::group_lanes, i); ++k) {
            const double c = best[i - k] + group_cost(L, k);
            if (best[i] < 0 || c < best[i]) best[i] = c, cut[i] = i - k;
        }
    }
    std::vector<group_span> groups;
    for (std::size_t i = n; i > 0; i = cut[i]) {
        const int L = factor[order[i - 1]];
        groups.push_back({cut[i], i, L, group_cost(L, i - cut[i])});
    }
    std::reverse(groups.begin(), groups.end());
    return groups;
}

}  // namespace

namespace detail {

std::vector<group_plan> plan_groups(std::span<const double> fn, double fs)
{
    std::vector<std::size_t> order(fn.size());
    std::vector<int> factor(fn.size());
    for (std::size_t i = 0; i < fn.size(); ++i) {
        order[i] = i;
        factor[i] = upsampling_factor(fn[i], fs);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return factor[a] < factor[b]; });
    std::vector<group_plan> plan;
    for (const group_span& gs : cheapest_groups(order, factor)) {
        group_plan g;
        g.L = gs.factor;
        g.idx.assign(order.begin() + static_cast<std::ptrdiff_t>(gs.first), order.begin() + static_cast<std::ptrdiff_t>(gs.last));
        g.cost = gs.cost;
        plan.push_back(std::move(g));
    }
    return plan;
}

}  // namespace detail

std::vector<peak_pair> shock_response(std::span<const double> x, double fs, std::span<const double> fn,
                                      const bank_options& opt, bank_path path)
{
    if (!(fs > 0) || !std::isfinite(fs)) throw std::invalid_argument("shock_response: sample rate not above 0");
    if (!(opt.zeta >= 0 && opt.zeta < 1)) throw std::invalid_argument("shock_response: damping ratio not in [0, 1)");
    const double f_top = max_natural_frequency(fs) * (1 + rate_slack);
    for (const double f : fn)
        if (!(f > 0 && f <= f_top)) throw std::invalid_argument("shock_response: natural frequency not in (0, fs / 2.5 (1 + rate_slack)]");
    // At most 1e12 samples of zeros (a year at 30 kHz): counts stay far within
    // 64 bits, even upsampled.
    if (!(opt.residual <= 1e12 / fs)) throw std::invalid_argument("shock_response: residual not finite or too long");
    std::vector<peak_pair> peaks(fn.size());
    if (fn.empty() || x.empty()) return peaks;

    // Samples at fs: the record, then the zeros of the residual.
    std::ptrdiff_t residual = 0;
    if (opt.residual < 0) {
        const double f_low = *std::min_element(fn.begin(), fn.end());
        if (!(fs / f_low <= 1e12)) throw std::invalid_argument("shock_response: residual not finite or too long");
        residual = static_cast<std::ptrdiff_t>(std::ceil(fs / f_low));
    } else if (opt.residual > 0) {
        residual = static_cast<std::ptrdiff_t>(std::ceil(opt.residual * fs));
    }
    const std::ptrdiff_t n_total = static_cast<std::ptrdiff_t>(x.size()) + residual;

    // Groups of oscillators, the costliest first for an even share between
    // threads.
    std::vector<detail::group_plan> items = detail::plan_groups(fn, fs);
    std::stable_sort(items.begin(), items.end(),
                     [](const detail::group_plan& a, const detail::group_plan& b) { return a.cost > b.cost; });

    // Each item by whichever thread takes it: an oscillator's result is the
    // same sequence of operations on any thread.
    unsigned threads = opt.threads > 0 ? static_cast<unsigned>(opt.threads) : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, static_cast<unsigned>(items.size()));
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < items.size();) run_item(items[k], x, n_total, fs, fn, opt, path, peaks);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    return peaks;
}

std::vector<peak_pair> shock_response(std::span<const double> x, double fs, std::span<const double> fn,
                                      const bank_options& opt)
{
    return shock_response(x, fs, fn, opt, bank_best_path());
}

}  // namespace qv::response
