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
// responses). On the speed case of quorvane-srs (decaying tones in noise) it
// scans 0.3 % of the lanes' chunks and searches 1 interval in 50000; its
// cost is the bookkeeping of each chunk, about a sixth of the filtering. The
// last intervals of a signal are searched with lookahead_steps responses past
// its end (finish_group), which count for no peak.
//
// Four paths, the same recursion:
// - plain: one oscillator at a time, the formula as written, left to right
//   (the reference that the others are held against);
// - portable: a group's oscillators side by side in plain C++, the same
//   operations in the same order as plain, for the compiler to vectorise: the
//   same bits as plain;
// - avx2: AVX2 intrinsics with fused multiply-adds, four oscillators a
//   vector, two vectors at a time, for processors without AVX-512;
// - avx512: AVX-512 intrinsics, eight oscillators a vector, up to four
//   vectors a group.
// Every path takes the same second differences. The fused multiply-adds
// round one time fewer a term. The peaks of avx2 and avx512 differ from plain
// by the rounding of each step carried forward by the recursion, which
// magnifies it by up to 1 / sin(w T) over the oscillator's memory: within
// 1e-12 relative from fn / R = 0.01 up (the tests hold it there, 1000
// samples); at fn / R = 3e-4 over 3000 samples, 2e-11 (the tests hold 1e-10).
// That is the size of the recursion's own rounding in either path there.
//
// Floor. A step of a vector of oscillators is three operations for the
// multiply-add pipes (vmulpd, 2 vfmadd), the add of x, for the peaks vmaxpd
// and vminpd (vandnpd and vmaxpd for the maximax; one vrangepd on AVX-512),
// and a store of the responses; x[n] and dd[n] come broadcast from memory.
// Six vector operations a step (the form in y took seven, and ran 10 to 15 %
// slower on the machines measured: the bank is bound by its vector
// operations, about two of them issued a cycle). At two a cycle, 3 cycles a
// vector step: 0.375 cycles per (sample, oscillator) on vectors of eight,
// 0.75 on vectors of four. The chain of one vector is a 4-cycle multiply-add each
// step, so one vector alone is latency-bound; two hide it, and an AVX-512
// group takes up to four. The avx2 path keeps the state of two vectors in
// its sixteen registers and reads the coefficients from memory (the load
// ports have room for them).
#include "response/filter_bank.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QV_X86 1
#else
#define QV_X86 0
#endif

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

// The input's second difference x[n] - 2 x[n-1] + x[n-2], shared by every
// oscillator (written once: every path takes the same value).
inline double second_difference(double x0, double x1, double x2) { return (x0 - (x1 + x1)) + x2; }

// The second differences of x into dd (x.size() of them, at most
// chunk_steps), the inputs before x being g.x1 and g.x2: once a call, for
// every vector of oscillators.
void second_differences(const bank_group& g, std::span<const double> x, double* dd)
{
    double x1 = g.x1, x2 = g.x2;
    for (std::size_t k = 0; k < x.size(); ++k) {
        dd[k] = second_difference(x[k], x1, x2);
        x2 = x1;
        x1 = x[k];
    }
}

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

#if QV_X86
#define QV_AVX512 __attribute__((target("avx512f,avx512dq")))
#define QV_AVX2 __attribute__((target("avx2,fma")))

// V vectors of eight oscillators over x, with dd its second differences. The
// coefficients and the state stay in registers; a step broadcasts its input
// sample and its second difference once for all the vectors.
template <int V, bool maximax>
QV_AVX512 void steps_avx512_t(bank_group& g, std::span<const double> x, const double* dd, int row0)
{
    constexpr std::size_t nv = V;
    __m512d ns[nv], na1[nv], na2[nv], d1[nv], d2[nv], hi[nv], lo[nv];
    const __m512d neg = _mm512_set1_pd(-0.0);
    // Every lane: the masked forms of max, min and range, whose unmasked
    // forms pass an undefined vector that gcc 12 warns about.
    const __mmask8 all = 0xFF;
    for (int v = 0; v < V; ++v) {
        ns[v] = _mm512_load_pd(g.ns + 8 * v);
        na1[v] = _mm512_xor_pd(_mm512_load_pd(g.a1 + 8 * v), neg);
        na2[v] = _mm512_xor_pd(_mm512_load_pd(g.a2 + 8 * v), neg);
        d1[v] = _mm512_load_pd(g.d1 + 8 * v);
        d2[v] = _mm512_load_pd(g.d2 + 8 * v);
        hi[v] = _mm512_load_pd(g.cmax + 8 * v);
        lo[v] = _mm512_load_pd(g.cmin + 8 * v);
    }
    double* yrow = g.yb + static_cast<std::ptrdiff_t>(row0) * group_lanes;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const __m512d vx0 = _mm512_set1_pd(x[k]), vdd = _mm512_set1_pd(dd[k]);
        for (int v = 0; v < V; ++v) {
            __m512d acc = _mm512_mul_pd(ns[v], vdd);
            acc = _mm512_fmadd_pd(na2[v], d2[v], acc);
            const __m512d d = _mm512_fmadd_pd(na1[v], d1[v], acc);  // the chain: one multiply-add
            d2[v] = d1[v];
            d1[v] = d;
            const __m512d y = _mm512_add_pd(vx0, d);
            _mm512_store_pd(yrow + 8 * v, y);
            if constexpr (maximax) {
                hi[v] = _mm512_mask_range_pd(hi[v], all, hi[v], y, 0x0B);  // max |.|, sign cleared
            } else {
                hi[v] = _mm512_mask_max_pd(hi[v], all, hi[v], y);
                lo[v] = _mm512_mask_min_pd(lo[v], all, lo[v], y);
            }
        }
        yrow += group_lanes;
    }
    for (int v = 0; v < V; ++v) {
        _mm512_store_pd(g.d1 + 8 * v, d1[v]);
        _mm512_store_pd(g.d2 + 8 * v, d2[v]);
        _mm512_store_pd(g.cmax + 8 * v, hi[v]);
        _mm512_store_pd(g.cmin + 8 * v, lo[v]);
    }
    advance_inputs(g, x);
}

template <bool maximax>
QV_AVX512 void steps_avx512(bank_group& g, std::span<const double> x, int row0)
{
    double dd[chunk_steps];  // x is at most a chunk (see filter_steps)
    second_differences(g, x, dd);
    switch ((g.count + 7) / 8) {
    case 0: break;
    case 1: steps_avx512_t<1, maximax>(g, x, dd, row0); break;
    case 2: steps_avx512_t<2, maximax>(g, x, dd, row0); break;
    case 3: steps_avx512_t<3, maximax>(g, x, dd, row0); break;
    default: steps_avx512_t<4, maximax>(g, x, dd, row0); break;
    }
}

// V vectors of four oscillators, lanes l0 to l0 + 4 V, over x, with dd its
// second differences (the inputs before x, g.x1 and g.x2, are advanced by
// the caller). The state and the peaks stay in registers, the coefficients
// are read from memory.
template <int V, bool maximax>
QV_AVX2 void steps_avx2_t(bank_group& g, std::span<const double> x, const double* dd, int row0, int l0)
{
    constexpr std::size_t nv = V;
    __m256d d1[nv], d2[nv], hi[nv], lo[nv];
    const __m256d neg = _mm256_set1_pd(-0.0);
    alignas(32) double na1[4 * nv], na2[4 * nv];
    for (int v = 0; v < V; ++v) {
        _mm256_store_pd(na1 + 4 * v, _mm256_xor_pd(_mm256_load_pd(g.a1 + l0 + 4 * v), neg));
        _mm256_store_pd(na2 + 4 * v, _mm256_xor_pd(_mm256_load_pd(g.a2 + l0 + 4 * v), neg));
        d1[v] = _mm256_load_pd(g.d1 + l0 + 4 * v);
        d2[v] = _mm256_load_pd(g.d2 + l0 + 4 * v);
        hi[v] = _mm256_load_pd(g.cmax + l0 + 4 * v);
        lo[v] = _mm256_load_pd(g.cmin + l0 + 4 * v);
    }
    const double* ns = g.ns + l0;
    double* yrow = g.yb + static_cast<std::ptrdiff_t>(row0) * group_lanes + l0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const __m256d vx0 = _mm256_broadcast_sd(&x[k]), vdd = _mm256_broadcast_sd(dd + k);
        for (int v = 0; v < V; ++v) {
            __m256d acc = _mm256_mul_pd(_mm256_load_pd(ns + 4 * v), vdd);
            acc = _mm256_fmadd_pd(_mm256_load_pd(na2 + 4 * v), d2[v], acc);
            const __m256d d = _mm256_fmadd_pd(_mm256_load_pd(na1 + 4 * v), d1[v], acc);  // the chain
            d2[v] = d1[v];
            d1[v] = d;
            const __m256d y = _mm256_add_pd(vx0, d);
            _mm256_store_pd(yrow + 4 * v, y);
            if constexpr (maximax) {
                hi[v] = _mm256_max_pd(hi[v], _mm256_andnot_pd(neg, y));
            } else {
                hi[v] = _mm256_max_pd(hi[v], y);
                lo[v] = _mm256_min_pd(lo[v], y);
            }
        }
        yrow += group_lanes;
    }
    for (int v = 0; v < V; ++v) {
        _mm256_store_pd(g.d1 + l0 + 4 * v, d1[v]);
        _mm256_store_pd(g.d2 + l0 + 4 * v, d2[v]);
        _mm256_store_pd(g.cmax + l0 + 4 * v, hi[v]);
        _mm256_store_pd(g.cmin + l0 + 4 * v, lo[v]);
    }
}

// The group in passes of eight lanes (two vectors), the last pass of four
// where four lanes are left.
template <bool maximax>
QV_AVX2 void steps_avx2(bank_group& g, std::span<const double> x, int row0)
{
    double dd[chunk_steps];  // x is at most a chunk (see filter_steps)
    second_differences(g, x, dd);
    for (int l0 = 0; l0 < g.count; l0 += 8) {
        if (g.count - l0 > 4) steps_avx2_t<2, maximax>(g, x, dd, row0, l0);
        else steps_avx2_t<1, maximax>(g, x, dd, row0, l0);
    }
    advance_inputs(g, x);
}

// The interpolator at L >= 8: a vector holds eight neighbouring phases of one
// output time (the taps transposed, ht[j L + p]), so the results are stored
// in place; eight output times at once, each tap's vector loaded once for
// them. Per tap 16 operations for 64 outputs, on the two multiply and the two
// add pipes 4 cycles, which covers the 3-cycle latency of each add chain.
QV_AVX512 std::ptrdiff_t interpolate_wide_avx512(const double* ht, int L, const double* seg, std::ptrdiff_t count, double* out)
{
    std::ptrdiff_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int p0 = 0; p0 < L; p0 += 8) {
            __m512d a[8];
            for (int k = 0; k < 8; ++k) a[k] = _mm512_setzero_pd();
            for (int j = 0; j < 2 * sinc_half; ++j) {
                const __m512d t = _mm512_loadu_pd(ht + j * L + p0);
                for (int k = 0; k < 8; ++k) a[k] = _mm512_add_pd(a[k], _mm512_mul_pd(t, _mm512_set1_pd(seg[i + k + j])));
            }
            for (int k = 0; k < 8; ++k) _mm512_storeu_pd(out + (i + k) * L + p0, a[k]);
        }
    }
    return i;
}

// The interpolator at L < 8: a vector holds one phase at eight neighbouring
// output times; 64 times a round, each phase's sums put in place one by one.
// Phase 0 is the input itself.
QV_AVX512 std::ptrdiff_t interpolate_narrow_avx512(const double* h, int L, const double* seg, std::ptrdiff_t count, double* out)
{
    constexpr int u = 8;
    std::ptrdiff_t i = 0;
    for (; i + 8 * u <= count; i += 8 * u) {
        for (int k = 0; k < 8 * u; ++k) out[(i + k) * L] = seg[i + k + sinc_half - 1];
        for (int p = 1; p < L; ++p) {
            const double* hp = h + p * 2 * sinc_half;
            __m512d a[u];
            for (int k = 0; k < u; ++k) a[k] = _mm512_setzero_pd();
            for (int j = 0; j < 2 * sinc_half; ++j) {
                const __m512d hj = _mm512_set1_pd(hp[j]);
                for (int k = 0; k < u; ++k)
                    a[k] = _mm512_add_pd(a[k], _mm512_mul_pd(hj, _mm512_loadu_pd(seg + i + 8 * k + j)));
            }
            alignas(64) double tmp[8 * u];
            for (int k = 0; k < u; ++k) _mm512_store_pd(tmp + 8 * k, a[k]);
            for (int k = 0; k < 8 * u; ++k) out[(i + k) * L + p] = tmp[k];
        }
    }
    return i;
}
#endif

// The response of every lane over x (at most chunk_steps samples) into rows
// row0 on, raising the chunk's extremes.
void filter_steps(bank_group& g, std::span<const double> x, int row0, peak_track track, bank_path path)
{
    const bool maximax = track == peak_track::maximax;
    switch (path) {
    case bank_path::plain: steps_plain(g, x, row0, maximax); return;
    case bank_path::portable:
        if (maximax) steps_portable_t<true>(g, x, row0);
        else steps_portable_t<false>(g, x, row0);
        return;
    case bank_path::avx2:
#if QV_X86
        if (maximax) steps_avx2<true>(g, x, row0);
        else steps_avx2<false>(g, x, row0);
#endif
        return;
    case bank_path::avx512:
#if QV_X86
        if (maximax) steps_avx512<true>(g, x, row0);
        else steps_avx512<false>(g, x, row0);
#endif
        return;
    }
}

// The peak inside the interval from y[0] to y[1] (y points at the response
// y[0] of one lane; rows are group_lanes apart): the middle by Lagrange's
// interpolation of y[-2] to y[3], and the vertex of the parabola through
// y[0], the middle and y[1] where it lies inside.
void search_interval(const double* y, double& hi, double& lo, bool maximax)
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
#if QV_X86
// The scan of search_rows_t for the maximax on AVX-512: eight lanes a vector,
// row by row, a vector with no lane to search skipped at once (most chunks of
// most lanes); the same operations on the same values as the scalar scan, so
// the same intervals are searched in the same order in each lane and the
// peaks are the same bits. A long shock keeps most lanes near their peaks
// all along, where the scalar scan walks each lane's column for every chunk.
QV_AVX512 void search_rows_maximax_avx512(bank_group& g, const bool* any, int r_begin, int r_end)
{
    constexpr std::ptrdiff_t s = group_lanes;
    const __m512d quarter = _mm512_set1_pd(0.25), two = _mm512_set1_pd(2.0);
    const __m512d sign = _mm512_set1_pd(-0.0);
    const int vectors = (g.count + 7) / 8;
    __mmask8 active[group_lanes / 8] = {};
    for (int v = 0; v < vectors; ++v) {
        for (int k = 0; k < 8; ++k) {
            const int l = 8 * v + k;
            if (l < g.count && any[l]) active[v] = static_cast<__mmask8>(active[v] | (1u << k));
        }
    }
    for (int v = 0; v < vectors; ++v) {
        if (active[v] == 0) continue;
        for (int r = r_begin; r < r_end; ++r) {
            const double* y = g.yb + static_cast<std::ptrdiff_t>(r) * s + 8 * v;
            const __m512d y0 = _mm512_load_pd(y), y1 = _mm512_load_pd(y + s);
            const __m512d d0 = _mm512_add_pd(_mm512_sub_pd(_mm512_load_pd(y - s), _mm512_mul_pd(two, y0)), y1);
            const __m512d d1 = _mm512_add_pd(_mm512_sub_pd(y0, _mm512_mul_pd(two, y1)), _mm512_load_pd(y + 2 * s));
            // larger(a, b) = a < b ? b : a, lane by lane, as the scalar scan takes it.
            const __m512d a0 = _mm512_andnot_pd(sign, d0), a1 = _mm512_andnot_pd(sign, d1);
            const __m512d e = _mm512_mul_pd(quarter, _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a0, a1, _CMP_LT_OQ), a0, a1));
            const __m512d m0 = _mm512_andnot_pd(sign, y0), m1 = _mm512_andnot_pd(sign, y1);
            const __m512d m = _mm512_add_pd(_mm512_mask_blend_pd(_mm512_cmp_pd_mask(m0, m1, _CMP_LT_OQ), m0, m1), e);
            __mmask8 may = _mm512_mask_cmp_pd_mask(active[v], m, _mm512_loadu_pd(g.hi + 8 * v), _CMP_GT_OQ);
            while (may != 0) {
                const int k = __builtin_ctz(may);
                may = static_cast<__mmask8>(may & (may - 1));
                search_interval(y + k, g.hi[8 * v + k], g.lo[8 * v + k], true);
            }
        }
    }
}
#endif

template <bool maximax>
void search_rows_t(bank_group& g, int r_begin, int r_end, bank_path path)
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
#if QV_X86
    if (maximax && path == bank_path::avx512) {
        search_rows_maximax_avx512(g, any, r_begin, r_end);
    } else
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

void search_rows(bank_group& g, int r_begin, int r_end, peak_track track, bank_path path)
{
    if (track == peak_track::maximax) search_rows_t<true>(g, r_begin, r_end, path);
    else search_rows_t<false>(g, r_begin, r_end, path);
}

// First row of the intervals that a chunk searches: three rows before the
// chunk (their last samples came a chunk ago), none before the first sample.
int first_search_row(const bank_group& g)
{
    return static_cast<int>(std::max<long long>(y_history - 3, y_history - g.done));
}

// A full chunk: its intervals searched up to the last whose three samples
// ahead are here, the last rows kept as the next chunk's history.
void end_chunk(bank_group& g, peak_track track, bank_path path)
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

void run_group(bank_group& g, std::span<const double> x, peak_track track, bank_path path)
{
    while (!x.empty()) {
        const std::size_t k = std::min<std::size_t>(x.size(), static_cast<std::size_t>(chunk_steps - g.fill));
        filter_steps(g, x.first(k), y_history + g.fill, track, path);
        g.fill += static_cast<int>(k);
        x = x.subspan(k);
        if (g.fill == chunk_steps) end_chunk(g, track, path);
    }
}

void finish_group(bank_group& g, std::span<const double, lookahead_steps> ahead, peak_track track, bank_path path)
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
                 bank_path path)
{
    std::ptrdiff_t i0 = 0;
#if QV_X86
    if (path == bank_path::avx512) {
        i0 = L % 8 == 0 ? interpolate_wide_avx512(ht, L, seg, count, out)
                        : interpolate_narrow_avx512(h, L, seg, count, out);
    }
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

bool bank_path_supported(bank_path path)
{
    switch (path) {
    case bank_path::plain:
    case bank_path::portable: return true;
    case bank_path::avx2:
#if QV_X86
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
        return false;
#endif
    case bank_path::avx512:
#if QV_X86
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
        return false;
#endif
    }
    return false;
}

bool bank_path_named(const char* name, bank_path& path)
{
    const std::string_view n = name == nullptr ? std::string_view() : std::string_view(name);
    if (n == "plain") path = bank_path::plain;
    else if (n == "portable") path = bank_path::portable;
    else if (n == "avx2") path = bank_path::avx2;
    else if (n == "avx512") path = bank_path::avx512;
    else return false;
    return true;
}

bank_path bank_best_path()
{
    static const bank_path best = [] {
        bank_path forced{};
        if (bank_path_named(std::getenv(bank_path_variable), forced) && bank_path_supported(forced)) return forced;
        if (bank_path_supported(bank_path::avx512)) return bank_path::avx512;
        if (bank_path_supported(bank_path::avx2)) return bank_path::avx2;
        return bank_path::portable;
    }();
    return best;
}

void filter_bank(std::span<const sdof_coeffs> c, std::span<const double> x, std::span<peak_pair> peaks,
                 peak_track track, bank_path path)
{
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
