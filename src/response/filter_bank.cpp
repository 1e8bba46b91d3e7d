// The filter bank: many oscillators driven by one signal, each the recursion
//
//     y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2],
//
// with the largest and the smallest y tracked on the way, and sought between
// the samples. The work is samples times oscillators steps, so each step is
// made as short as the recursion allows. Its numerator is 1 - s (1 - z^-1)^2
// times its denominator's (see response.cpp), so on the response relative to
// the input, d = y - x, it reads
//
//     d[n] = -s dd[n] - a1 d[n-1] - a2 d[n-2],    y[n] = x[n] + d[n],
//
// dd[n] = x[n] - 2 x[n-1] + x[n-2] the input's second difference, formed
// once for all the oscillators: one multiply, two multiply-adds and an add a
// step instead of five products. The steps of one oscillator form a chain:
// d[n] needs d[n-1]. So the oscillators sit side by side in vector lanes,
// and enough of them are interleaved that the chain's latency hides behind
// the work of the others. In each step the d[n-1] term comes last:
// everything before it is known a step ahead, and the chain from one step to
// the next is a single multiply-add.
//
// Rounding. The form rounds at the size of d, which for an oscillator far
// below the input's content is that of x, not of the smaller y: where the
// recursion magnifies its roundings (by up to 1 / (w T)^2 at small w T), its
// error relative to the peak grows by max|x| / max|y| against the form in y.
// Measured against the form in y in long double on decaying tones of up to
// 0.1 R with noise: 7e-10 of the peak at fn / R = 2.5e-5 (10 Hz on a 100 kHz
// record, at R = 4 fs), 4e-8 at 2.5e-6 (1 MHz), 1.4e-5 at 2.5e-7 (10 Hz on a
// 10 MHz record, whose peak there is 1/32000 of the record's), against 2e-11,
// 1e-9 and 1.3e-8 for the form in y: far below the 0.1 % of the response's
// own approximations, and below 1e-9 wherever fn / R is 1e-4 or more.
//
// Peaks between samples. The signals that shock_response feeds the bank carry
// content up to fs / 2 at the most at a rate R = 4 fs: 8 samples a cycle or
// more. The largest sample of a response may then lie up to 1 - cos(pi / 8) =
// 7.6 % below its peak, so the bank also seeks the peak inside the intervals
// where one may be. The responses of a chunk of 128 steps are kept (34 KiB,
// in the first-level cache); when the chunk is full, a lane whose chunk came
// within refine_margin (10 %) of its peak magnitude so far is scanned, and
// each interval (n, n+1) that may hold a value beyond the peaks is searched:
// the response at its middle from the six samples around it (Lagrange's
// interpolation, weights (3, -25, 150, 150, -25, 3) / 256), then the vertex of
// the parabola through y[n], that middle and y[n+1] where it lies inside the
// interval. An interval may hold a value beyond the peaks where its larger
// end plus a quarter of the larger second difference at its ends passes them
// (see search_rows_t). Why 10 %: a signal whose content lies below g exceeds
// the larger end of an interval of length h by at most (2 pi g h)^2 / 8 of
// its largest magnitude (Bernstein's bound on its second derivative); g h <=
// 1/8 gives 7.7 %. So the interval that holds the peak is always searched.
// For content up to 0.4 fs (1/10 of R) the middle is within 0.028 % of the
// band-limited response and the vertex within 0.03 % of the peak; at fs / 2,
// 0.10 % and 0.07 %. Each lane's search depends on that lane alone: an
// oscillator's peaks are the same bits whichever oscillators share its group.
// The search runs in plain C++ on every path (the same bits from the same
// responses). It scans few of the lanes' chunks and searches few intervals;
// its cost is the bookkeeping of each chunk (the figures are in
// docs/performance.md). The last intervals of a signal are searched with lookahead_steps responses past
// its end (finish_group), which count for no peak.
//
// Four paths (simd::target), the same recursion:
// - plain: one oscillator at a time, the formula as written, left to right
//   (the reference that the others are held against);
// - portable: a group's oscillators side by side in plain C++, the same
//   operations in the same order as plain, for the compiler to vectorise: the
//   same bits as plain;
// - avx2: AVX2 intrinsics with fused multiply-adds, four oscillators a
//   vector, two vectors at a time, for processors without AVX-512
//   (filter_bank_avx2.cpp);
// - avx512: AVX-512 intrinsics, eight oscillators a vector, up to four
//   vectors a group (filter_bank_avx512.cpp).
// Every path takes the same second differences. The fused multiply-adds
// round one time fewer a term. The peaks of avx2 and avx512 differ from plain
// by the rounding of each step carried forward by the recursion, which
// magnifies it by up to 1 / sin(w T) over the oscillator's memory: within
// 1e-12 relative from fn / R = 0.01 up (the tests hold it there, 1000
// samples); at fn / R = 3e-4 over 3000 samples, 2e-11 (the tests hold 1e-10).
// That is the size of the recursion's own rounding in either path there.
// Without them every path gives the bits of plain, but the bank runs a
// fifth slower or more (docs/performance.md), so they stay. The search between samples (its maximax scan vectorised on
// avx512) and the interpolator give the same bits on every path.
//
// Floor. A step of a vector of oscillators is three operations for the
// multiply-add pipes (vmulpd, 2 vfmadd), the add of x, for the peaks vmaxpd
// and vminpd (vandnpd and vmaxpd for the maximax; one vrangepd on AVX-512),
// and a store of the responses; x[n] and dd[n] come broadcast from memory.
// Six vector operations a step (the form in y took seven: the bank is bound
// by its vector operations, about two of them issued a cycle). At two a
// cycle, 3 cycles a vector step: 0.375 cycles per (sample, oscillator) on
// vectors of eight, 0.75 on vectors of four. The chain of one vector is a
// 4-cycle multiply-add each step, so one vector alone is latency-bound; two
// hide it, and an AVX-512 group takes up to four. The avx2 path keeps the
// state of two vectors in its sixteen registers and reads the coefficients
// from memory (the load ports have room for them). What each path measures
// is in docs/performance.md.
#include "response/filter_bank.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>


namespace qv::response {

namespace detail {

bank_group make_group(std::span<const sdof_coeffs> c)
{
    bank_group g;
    g.count = static_cast<int>(std::min<std::size_t>(c.size(), group_lanes));
    for (int l = 0; l < g.count; ++l) {
        const sdof_coeffs& k = c[static_cast<std::size_t>(l)];
        g.ns[l] = -k.s;
        g.a1[l] = k.a1;
        g.a2[l] = k.a2;
    }
    // The chunk's extremes start at 0 (for the first chunk, whatever the
    // tracking): its search is then the wider, never the narrower.
    return g;
}

peak_pair group_peak(const bank_group& g, int l, peak_track track)
{
    if (track == peak_track::maximax) return {g.hi[l], g.hi[l]};
    return {g.hi[l], 0.0 - g.lo[l]};
}

}  // namespace detail

namespace {

using detail::bank_group;
using detail::chunk_steps;
using detail::group_lanes;
using detail::lookahead_steps;
using detail::y_history;

// How near the peak magnitude so far a sample must come for the intervals
// beside it to be searched (see the top of this file).
constexpr double refine_margin = 0.1;

using detail::second_difference;

// Larger and smaller of two values (written once: plain and portable agree).
inline double larger(double a, double b) { return a < b ? b : a; }
inline double smaller(double a, double b) { return b < a ? b : a; }

// The chunk's extremes start from nothing: any response beats them.
constexpr double chunk_start_max(bool maximax) { return maximax ? 0.0 : std::numeric_limits<double>::lowest(); }
constexpr double chunk_start_min() { return std::numeric_limits<double>::max(); }

// One oscillator (lane l) over x: the plain twin.
void steps_lane_plain(bank_group& g, int l, std::span<const double> x, int row0, bool maximax)
{
    const double ns = g.ns[l], a1 = g.a1[l], a2 = g.a2[l];
    double d1 = g.d1[l], d2 = g.d2[l], hi = g.cmax[l], lo = g.cmin[l];
    double x1 = g.x1, x2 = g.x2;
    double* yrow = g.yb + static_cast<std::ptrdiff_t>(row0) * group_lanes + l;
    for (const double x0 : x) {
        const double dd = second_difference(x0, x1, x2);
        const double d = ns * dd - a2 * d2 - a1 * d1;
        const double y = x0 + d;
        d2 = d1;
        d1 = d;
        x2 = x1;
        x1 = x0;
        *yrow = y;
        yrow += group_lanes;
        if (maximax) {
            hi = larger(hi, std::fabs(y));
        } else {
            hi = larger(hi, y);
            lo = smaller(lo, y);
        }
    }
    g.d1[l] = d1;
    g.d2[l] = d2;
    g.cmax[l] = hi;
    g.cmin[l] = lo;
}

// The input samples before the next step after x.
void advance_inputs(bank_group& g, std::span<const double> x)
{
    if (x.empty()) return;
    g.x2 = x.size() > 1 ? x[x.size() - 2] : g.x1;
    g.x1 = x.back();
}

void steps_plain(bank_group& g, std::span<const double> x, int row0, bool maximax)
{
    for (int l = 0; l < g.count; ++l) steps_lane_plain(g, l, x, row0, maximax);
    advance_inputs(g, x);
}

// The group side by side, a step of every lane at a time, the lanes rounded up
// to a multiple of eight.
template <bool maximax>
void steps_portable_t(bank_group& g, std::span<const double> x, int row0)
{
    const int nl = (g.count + 7) / 8 * 8;
    double x1 = g.x1, x2 = g.x2;
    double* yrow = g.yb + static_cast<std::ptrdiff_t>(row0) * group_lanes;
    for (const double x0 : x) {
        const double dd = second_difference(x0, x1, x2);
        for (int l = 0; l < nl; ++l) {
            const double d = g.ns[l] * dd - g.a2[l] * g.d2[l] - g.a1[l] * g.d1[l];
            const double y = x0 + d;
            g.d2[l] = g.d1[l];
            g.d1[l] = d;
            yrow[l] = y;
            if constexpr (maximax) {
                g.cmax[l] = larger(g.cmax[l], std::fabs(y));
            } else {
                g.cmax[l] = larger(g.cmax[l], y);
                g.cmin[l] = smaller(g.cmin[l], y);
            }
        }
        yrow += group_lanes;
        x2 = x1;
        x1 = x0;
    }
    g.x1 = x1;
    g.x2 = x2;
}


// The response of every lane over x (at most chunk_steps samples) into rows
// row0 on, raising the chunk's extremes.
void filter_steps(bank_group& g, std::span<const double> x, int row0, peak_track track, simd::target path)
{
    const bool maximax = track == peak_track::maximax;
    if (path == simd::target::plain) {
        steps_plain(g, x, row0, maximax);
        return;
    }
    if (path == simd::target::portable) {
        if (maximax) steps_portable_t<true>(g, x, row0);
        else steps_portable_t<false>(g, x, row0);
        return;
    }
#ifdef QUORVANE_SIMD_X86
    if (path == simd::target::avx2) detail::steps_avx2(g, x.data(), x.size(), row0, maximax);
    else detail::steps_avx512(g, x.data(), x.size(), row0, maximax);
#else
    throw std::logic_error("filter bank: no kernel for this path in this build");  // the entry points refuse it first
#endif
    advance_inputs(g, x);
}

}  // namespace

void detail::search_interval(const double* y, double& hi, double& lo, bool maximax)
{
    constexpr std::ptrdiff_t s = group_lanes;
    const double y0 = y[0], y1 = y[s];
    const double mid = (3 * (y[-2 * s] + y[3 * s]) - 25 * (y[-s] + y[2 * s]) + 150 * (y0 + y1)) / 256;
    // p(t) = y0 + b t + a t^2 through (0, y0), (1/2, mid), (1, y1).
    const double a = 2 * (y0 - 2 * mid + y1);
    const double b = 4 * mid - 3 * y0 - y1;
    bool inside = false;
    double top = 0;
    if (a != 0) {
        const double t = -b / (2 * a);
        inside = t > 0 && t < 1;
        if (inside) top = y0 - b * b / (4 * a);
    }
    if (maximax) {
        hi = larger(hi, std::fabs(mid));
        if (inside) hi = larger(hi, std::fabs(top));
    } else {
        hi = larger(hi, mid);
        lo = smaller(lo, mid);
        if (inside) {
            hi = larger(hi, top);
            lo = smaller(lo, top);
        }
    }
}

namespace {

using detail::search_interval;

// The chunk's extremes taken into the peaks; then, in each lane whose chunk
// came within refine_margin of its peaks (or whose chunk before did: the
// first intervals searched end in that one), the intervals of rows
// [r_begin, r_end) searched where they may hold a value beyond the peaks: where
// the larger end plus a quarter of the larger second difference at the two
// ends passes the peak. (A signal exceeds the larger end of an interval by at
// most an eighth of the largest magnitude of its second derivative over the
// interval, times h^2; at 8 samples a cycle and more the second differences
// at the ends give that within a few percent, and twice it is taken.) The
// lanes' bookkeeping is written without branches, for the compiler to
// vectorise: it runs for every chunk.

template <bool maximax>
void search_rows_t(bank_group& g, int r_begin, int r_end, simd::target path)
{
    alignas(64) bool any[group_lanes], own[group_lanes];
    for (int l = 0; l < group_lanes; ++l) {
        const double hi = larger(g.hi[l], g.cmax[l]);
        const double lo = maximax ? 0.0 : smaller(g.lo[l], g.cmin[l]);
        const double m = maximax ? hi : larger(hi, 0.0 - lo);
        const double th = hi - refine_margin * m, tl = lo + refine_margin * m;
        own[l] = (g.cmax[l] > th) | (!maximax && g.cmin[l] < tl);
        any[l] = g.carry[l] | own[l];
        g.hi[l] = hi;
        g.lo[l] = lo;
        g.cmax[l] = chunk_start_max(maximax);
        g.cmin[l] = chunk_start_min();
    }
    constexpr std::ptrdiff_t s = group_lanes;
#ifdef QUORVANE_SIMD_X86
    if (maximax && path == simd::target::avx512) {
        detail::search_maximax_avx512(g, any, r_begin, r_end);
        for (int l = 0; l < group_lanes; ++l) g.carry[l] = own[l];
        return;
    }
#else
    (void)path;
#endif
    for (int l = 0; l < g.count; ++l) {
        if (!any[l]) continue;
        double hi = g.hi[l], lo = g.lo[l];
        for (int r = r_begin; r < r_end; ++r) {
            const double* yr = g.yb + static_cast<std::ptrdiff_t>(r) * s + l;
            const double y0 = yr[0], y1 = yr[s];
            const double e = 0.25 * larger(std::fabs(yr[-s] - 2 * y0 + y1), std::fabs(y0 - 2 * y1 + yr[2 * s]));
            const bool may = maximax ? larger(std::fabs(y0), std::fabs(y1)) + e > hi
                                     : (larger(y0, y1) + e > hi) || (smaller(y0, y1) - e < lo);
            if (may) search_interval(yr, hi, lo, maximax);
        }
        g.hi[l] = hi;
        g.lo[l] = lo;
    }
    // The next chunk searches this one's last intervals too: wherever this
    // one came near the peaks (a sample near them makes the chunk's extremes
    // near them), a little wider than needed.
    for (int l = 0; l < group_lanes; ++l) g.carry[l] = own[l];
}

}  // namespace

void detail::search_rows(bank_group& g, int r_begin, int r_end, peak_track track, simd::target path)
{
    if (track == peak_track::maximax) search_rows_t<true>(g, r_begin, r_end, path);
    else search_rows_t<false>(g, r_begin, r_end, path);
}

namespace {

using detail::search_rows;

// First row of the intervals that a chunk searches: three rows before the
// chunk (their last samples came a chunk ago), none before the first sample.
int first_search_row(const bank_group& g)
{
    return static_cast<int>(std::max<long long>(y_history - 3, y_history - g.done));
}

// A full chunk: its intervals searched up to the last whose three samples
// ahead are here, the last rows kept as the next chunk's history.
void end_chunk(bank_group& g, peak_track track, simd::target path)
{
    const int last = y_history + chunk_steps;  // one past the last row
    search_rows(g, first_search_row(g), last - 3, track, path);
    std::memmove(g.yb, g.yb + static_cast<std::ptrdiff_t>(chunk_steps) * group_lanes,
                 sizeof(double) * y_history * group_lanes);
    g.done += chunk_steps;
    g.fill = 0;
}

}  // namespace

namespace detail {

void run_group(bank_group& g, std::span<const double> x, peak_track track, simd::target path)
{
    while (!x.empty()) {
        const std::size_t k = std::min<std::size_t>(x.size(), static_cast<std::size_t>(chunk_steps - g.fill));
        filter_steps(g, x.first(k), y_history + g.fill, track, path);
        g.fill += static_cast<int>(k);
        x = x.subspan(k);
        if (g.fill == chunk_steps) end_chunk(g, track, path);
    }
}

void finish_group(bank_group& g, std::span<const double, lookahead_steps> ahead, peak_track track, simd::target path)
{
    // The responses ahead count for no peak: the chunk's extremes are kept.
    double cmax[group_lanes], cmin[group_lanes];
    std::copy(g.cmax, g.cmax + group_lanes, cmax);
    std::copy(g.cmin, g.cmin + group_lanes, cmin);
    filter_steps(g, ahead, y_history + g.fill, track, path);
    std::copy(cmax, cmax + group_lanes, g.cmax);
    std::copy(cmin, cmin + group_lanes, g.cmin);
    const int last = y_history + g.fill;  // one past the last sample's row
    search_rows(g, first_search_row(g), std::max(first_search_row(g), last - 1), track, path);
    g.done += g.fill;
    g.fill = 0;
}

void interpolate(const double* h, const double* ht, int L, const double* seg, std::ptrdiff_t count, double* out,
                 simd::target path)
{
    std::ptrdiff_t i0 = 0;
#ifdef QUORVANE_SIMD_X86
    if (path == simd::target::avx512) i0 = interpolate_avx512(h, ht, L, seg, count, out);
#else
    (void)ht;
    (void)path;
#endif
    for (std::ptrdiff_t i = i0; i < count; ++i) {
        out[i * L] = seg[i + sinc_half - 1];
        for (int p = 1; p < L; ++p) {
            const double* hp = h + p * 2 * sinc_half;
            double a = 0;
            for (int j = 0; j < 2 * sinc_half; ++j) a += hp[j] * seg[i + j];
            out[i * L + p] = a;
        }
    }
}

}  // namespace detail

void filter_bank(std::span<const sdof_coeffs> c, std::span<const double> x, std::span<peak_pair> peaks,
                 peak_track track, simd::target path)
{
    simd::require(path, "filter_bank");
    const double last = x.empty() ? 0.0 : x.back();
    const double ahead[lookahead_steps] = {last, last, last};
    for (std::size_t i0 = 0; i0 < c.size(); i0 += group_lanes) {
        const std::size_t n = std::min<std::size_t>(group_lanes, c.size() - i0);
        auto g = std::make_unique<bank_group>(detail::make_group(c.subspan(i0, n)));
        for (int l = 0; l < g->count; ++l) {
            peak_pair& p = peaks[i0 + static_cast<std::size_t>(l)];
            g->hi[l] = track == peak_track::maximax ? std::max(p.pos, p.neg) : p.pos;
            g->lo[l] = track == peak_track::maximax ? 0 : -p.neg;
        }
        detail::run_group(*g, x, track, path);
        detail::finish_group(*g, ahead, track, path);
        for (int l = 0; l < g->count; ++l) peaks[i0 + static_cast<std::size_t>(l)] = detail::group_peak(*g, l, track);
    }
}

}  // namespace qv::response
