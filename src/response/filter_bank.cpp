// The filter bank: many oscillators driven by one signal, each the recursion
//
//     y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2],
//
// with the largest and the smallest y tracked on the way. The work is samples
// times oscillators steps, each one multiply and four multiply-adds plus the
// peak tracking, and the steps of one oscillator form a chain: y[n] needs
// y[n-1]. So the oscillators sit side by side in vector lanes, and enough of
// them are interleaved that the chain's latency hides behind the work of the
// others. In each step the y[n-1] term comes last: everything before it is
// known a step ahead, and the chain from one step to the next is a single
// multiply-add.
//
// Three paths, the same recursion:
// - plain: one oscillator at a time, the formula as written, left to right
//   (the reference that the others are held against);
// - portable: a group's oscillators side by side in plain C++, the same
//   operations in the same order as plain, for the compiler to vectorise: the
//   same bits as plain;
// - avx512: AVX-512 intrinsics, eight oscillators a vector, up to four vectors
//   a group, the products fused into multiply-adds (one rounding fewer per
//   term). Its peaks differ from plain by the rounding of each step carried
//   forward by the recursion, which magnifies it by up to 1 / sin(w T) over
//   the oscillator's memory: within 1e-12 relative from fn / fs = 0.01 up
//   (the tests hold it there, 1000 samples); at fn / fs = 1e-4 over 10^6
//   samples, undamped, 3e-11. That is the size of the recursion's own
//   rounding in either path there, far below anything a spectrum shows.
//
// Floor of the avx512 path on this machine (Zen 5, 512-bit data paths): a step
// of eight oscillators is five operations on the two multiply-add pipes
// (vmulpd, 4 vfmadd) and, for the peaks, vmaxpd and vminpd (or one vrangepd
// for the maximax alone), which go to the two other pipes. The multiply-add
// pipes bound a step at 5 / 2 = 2.5 cycles per eight oscillators: 0.3125
// cycles per (sample, oscillator), 0.099 ns at the 3.13 to 3.16 GHz that
// this core holds under load. Measured (bench/response_bench.cpp, medians on
// a machine shared with other builds): 0.098 to 0.107 ns with both peaks and
// 0.094 to 0.105 ns with the maximax, from 16 oscillators up; the peaks cost
// next to nothing, and the maximax-only kernel gains about 4 %. The chain of one
// vector is a 4-cycle multiply-add each step, so 8 oscillators alone are
// latency-bound (4 cycles a step: 0.16 ns, measured 0.17); two vectors (16
// oscillators) reach the bound, and a group takes up to four.
#include "response/filter_bank.h"

#include <algorithm>
#include <cmath>
#include <memory>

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
        g.b0[l] = k.b0;
        g.b1[l] = k.b1;
        g.b2[l] = k.b2;
        g.a1[l] = k.a1;
        g.a2[l] = k.a2;
    }
    return g;
}

peak_pair group_peak(const bank_group& g, int l, peak_track track)
{
    if (track == peak_track::maximax) return {g.hi[l], g.hi[l]};
    return {g.hi[l], -g.lo[l]};
}

}  // namespace detail

namespace {

using detail::bank_group;
using detail::group_lanes;

// Larger and smaller of two values (written once: plain and portable agree).
inline double larger(double a, double b) { return a < b ? b : a; }
inline double smaller(double a, double b) { return b < a ? b : a; }

// One oscillator (lane l) over x: the plain twin.
void run_lane_plain(bank_group& g, int l, std::span<const double> x, peak_track track)
{
    const double b0 = g.b0[l], b1 = g.b1[l], b2 = g.b2[l], a1 = g.a1[l], a2 = g.a2[l];
    double y1 = g.y1[l], y2 = g.y2[l], hi = g.hi[l], lo = g.lo[l];
    double x1 = g.x1, x2 = g.x2;
    for (const double x0 : x) {
        const double y = b0 * x0 + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
        y2 = y1;
        y1 = y;
        x2 = x1;
        x1 = x0;
        if (track == peak_track::maximax) {
            hi = larger(hi, std::fabs(y));
        } else {
            hi = larger(hi, y);
            lo = smaller(lo, y);
        }
    }
    g.y1[l] = y1;
    g.y2[l] = y2;
    g.hi[l] = hi;
    g.lo[l] = lo;
}

void run_plain(bank_group& g, std::span<const double> x, peak_track track)
{
    for (int l = 0; l < g.count; ++l) run_lane_plain(g, l, x, track);
    if (!x.empty()) {
        g.x2 = x.size() > 1 ? x[x.size() - 2] : g.x1;
        g.x1 = x.back();
    }
}

// The group side by side, a step of every lane at a time, the lanes rounded up
// to a multiple of eight.
template <bool maximax>
void run_portable_t(bank_group& g, std::span<const double> x)
{
    const int nl = (g.count + 7) / 8 * 8;
    double x1 = g.x1, x2 = g.x2;
    for (const double x0 : x) {
        for (int l = 0; l < nl; ++l) {
            const double y = g.b0[l] * x0 + g.b1[l] * x1 + g.b2[l] * x2 - g.a2[l] * g.y2[l] - g.a1[l] * g.y1[l];
            g.y2[l] = g.y1[l];
            g.y1[l] = y;
            if constexpr (maximax) {
                g.hi[l] = larger(g.hi[l], std::fabs(y));
            } else {
                g.hi[l] = larger(g.hi[l], y);
                g.lo[l] = smaller(g.lo[l], y);
            }
        }
        x2 = x1;
        x1 = x0;
    }
    g.x1 = x1;
    g.x2 = x2;
}

#if QV_X86
#define QV_AVX512 __attribute__((target("avx512f,avx512dq")))

// V vectors of eight oscillators over x. The coefficients and the state stay
// in registers; a step broadcasts the new input sample once and passes the
// broadcast inputs along.
template <int V, bool maximax>
QV_AVX512 void run_avx512_t(bank_group& g, std::span<const double> x)
{
    constexpr std::size_t nv = V;
    __m512d b0[nv], b1[nv], b2[nv], na1[nv], na2[nv], y1[nv], y2[nv], hi[nv], lo[nv];
    const __m512d neg = _mm512_set1_pd(-0.0);
    // Every lane: the masked forms of max, min and range, whose unmasked
    // forms pass an undefined vector that gcc 12 warns about.
    const __mmask8 all = 0xFF;
    for (int v = 0; v < V; ++v) {
        b0[v] = _mm512_load_pd(g.b0 + 8 * v);
        b1[v] = _mm512_load_pd(g.b1 + 8 * v);
        b2[v] = _mm512_load_pd(g.b2 + 8 * v);
        na1[v] = _mm512_xor_pd(_mm512_load_pd(g.a1 + 8 * v), neg);
        na2[v] = _mm512_xor_pd(_mm512_load_pd(g.a2 + 8 * v), neg);
        y1[v] = _mm512_load_pd(g.y1 + 8 * v);
        y2[v] = _mm512_load_pd(g.y2 + 8 * v);
        hi[v] = _mm512_load_pd(g.hi + 8 * v);
        lo[v] = _mm512_load_pd(g.lo + 8 * v);
    }
    __m512d vx1 = _mm512_set1_pd(g.x1), vx2 = _mm512_set1_pd(g.x2);
    const double* p = x.data();
    const double* const end = p + x.size();
    for (; p != end; ++p) {
        const __m512d vx0 = _mm512_set1_pd(*p);
        for (int v = 0; v < V; ++v) {
            __m512d acc = _mm512_mul_pd(b0[v], vx0);
            acc = _mm512_fmadd_pd(b1[v], vx1, acc);
            acc = _mm512_fmadd_pd(b2[v], vx2, acc);
            acc = _mm512_fmadd_pd(na2[v], y2[v], acc);
            const __m512d y = _mm512_fmadd_pd(na1[v], y1[v], acc);  // the chain: one multiply-add
            y2[v] = y1[v];
            y1[v] = y;
            if constexpr (maximax) {
                hi[v] = _mm512_mask_range_pd(hi[v], all, hi[v], y, 0x0B);  // max |.|, sign cleared
            } else {
                hi[v] = _mm512_mask_max_pd(hi[v], all, hi[v], y);
                lo[v] = _mm512_mask_min_pd(lo[v], all, lo[v], y);
            }
        }
        vx2 = vx1;
        vx1 = vx0;
    }
    for (int v = 0; v < V; ++v) {
        _mm512_store_pd(g.y1 + 8 * v, y1[v]);
        _mm512_store_pd(g.y2 + 8 * v, y2[v]);
        _mm512_store_pd(g.hi + 8 * v, hi[v]);
        _mm512_store_pd(g.lo + 8 * v, lo[v]);
    }
    if (!x.empty()) {
        g.x2 = x.size() > 1 ? x[x.size() - 2] : g.x1;
        g.x1 = x.back();
    }
}

template <bool maximax>
QV_AVX512 void run_avx512(bank_group& g, std::span<const double> x)
{
    switch ((g.count + 7) / 8) {
    case 0: break;
    case 1: run_avx512_t<1, maximax>(g, x); break;
    case 2: run_avx512_t<2, maximax>(g, x); break;
    case 3: run_avx512_t<3, maximax>(g, x); break;
    default: run_avx512_t<4, maximax>(g, x); break;
    }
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

}  // namespace

namespace detail {

void run_group(bank_group& g, std::span<const double> x, peak_track track, bank_path path)
{
    const bool maximax = track == peak_track::maximax;
    switch (path) {
    case bank_path::plain: run_plain(g, x, track); return;
    case bank_path::portable:
        if (maximax) run_portable_t<true>(g, x);
        else run_portable_t<false>(g, x);
        return;
    case bank_path::avx512:
#if QV_X86
        if (maximax) run_avx512<true>(g, x);
        else run_avx512<false>(g, x);
#endif
        return;
    }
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
    if (path != bank_path::avx512) return true;
#if QV_X86
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}

bank_path bank_best_path()
{
    return bank_path_supported(bank_path::avx512) ? bank_path::avx512 : bank_path::portable;
}

void filter_bank(std::span<const sdof_coeffs> c, std::span<const double> x, std::span<peak_pair> peaks,
                 peak_track track, bank_path path)
{
    for (std::size_t i0 = 0; i0 < c.size(); i0 += group_lanes) {
        const std::size_t n = std::min<std::size_t>(group_lanes, c.size() - i0);
        auto g = std::make_unique<bank_group>(detail::make_group(c.subspan(i0, n)));
        for (int l = 0; l < g->count; ++l) {
            peak_pair& p = peaks[i0 + static_cast<std::size_t>(l)];
            g->hi[l] = track == peak_track::maximax ? std::max(p.pos, p.neg) : p.pos;
            g->lo[l] = track == peak_track::maximax ? 0 : -p.neg;
        }
        detail::run_group(*g, x, track, path);
        for (int l = 0; l < g->count; ++l) peaks[i0 + static_cast<std::size_t>(l)] = detail::group_peak(*g, l, track);
    }
}

}  // namespace qv::response
