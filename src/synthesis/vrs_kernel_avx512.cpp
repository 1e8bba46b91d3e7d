// The VRS kernel's AVX-512 loop (compiled with -mavx512f -mavx512dq alone;
// see vrs_kernel.cpp for the sums and their tables).
#include <immintrin.h>

#include "synthesis/vrs_kernel_loop.h"

namespace qv::detail::vrs {

namespace {

// AVX-512 path. The division becomes the 14-bit reciprocal estimate x0 of the
// denominator, with e = 1 - D x0 (|e| < 2^-14 and a little):
//
//     1 / D = x0 (1 + e + e^2 + e^3 + ...) = x0 (1 + e) (1 + e^2) + O(e^4),
//
// a relative error below 2^-55, the same as two Newton steps, in one operation
// less: the factor (1 + e^2) folds into the multiply-add that accumulates, and
// the numerator is multiplied in first, which shortens the chain of latencies.
// The band test is a mask; in the logarithmic lanes the term is c0 T_k and the
// factor exactly 1. Whole vectors of eight segments first, two accumulators
// hiding the latency of the adds, then the remainder through the same terms
// with masked loads and a masked accumulation.
//
// Per eight pairs: six loads and thirteen vector operations (the reciprocal
// estimate counts three), which two vector ports take in about seven cycles
// (what it measures: docs/performance.md).

// Eight values from p: a plain load for a whole vector, a masked one (lanes
// outside m zero, their memory untouched) for the block's last, partial vector.
// Masked loads cost an extra vector operation each, hence the two kinds.
template <bool partial>
inline __m512d load8(const double* p, __mmask8 m)
{
    if constexpr (partial) return _mm512_maskz_loadu_pd(m, p);
    return _mm512_loadu_pd(p);
}

// Adds the segment integrals of the eight pairs from `at` to acc, in the lanes
// of m.
template <bool partial>
inline __m512d add_terms(__m512d acc, const block_view& b, long at, __mmask8 m)
{
    const __m512d t0 = load8<partial>(b.t + at, m);
    const __m512d t1 = load8<partial>(b.t1 + at, m);
    const __m512d lt = load8<partial>(b.lt + at, m);
    const __m512d c0 = load8<partial>(b.c0 + at, m);
    const __m512d c1 = load8<partial>(b.c1 + at, m);
    const __m512d lpf = load8<partial>(b.lpf + at, m);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d den = _mm512_add_pd(lpf, lt);
    const __m512d c0t0 = _mm512_mul_pd(c0, t0);
    const __m512d num = _mm512_fmsub_pd(c1, t1, c0t0);
    const __mmask8 pw =  // power-law lanes
        _mm512_cmp_pd_mask(_mm512_mul_pd(den, den), _mm512_set1_pd(b.band), _CMP_GT_OQ);
    const __m512d x0 = _mm512_maskz_rcp14_pd(0xFF, den);
    const __m512d e = _mm512_maskz_fnmadd_pd(pw, den, x0, one);  // 0 in the logarithmic lanes
    const __m512d y0 = _mm512_mask_mul_pd(c0t0, pw, num, x0);    // power lanes num x0, others c0 T_k
    const __m512d y = _mm512_fmadd_pd(y0, e, y0);                // y0 (1 + e)
    const __m512d g = _mm512_fmadd_pd(e, e, one);                // power lanes 1 + e^2, others 1
    if constexpr (partial) return _mm512_mask3_fmadd_pd(y, g, acc, m);
    return _mm512_fmadd_pd(y, g, acc);
}

// Lanes lo to hi - 1 of a vector.
__mmask8 lanes(long lo, long hi)
{
    const unsigned below_hi = hi >= 8 ? 0xFFu : (1u << hi) - 1u;
    const unsigned below_lo = lo <= 0 ? 0u : (1u << lo) - 1u;
    return static_cast<__mmask8>(below_hi & ~below_lo);
}

inline double block_sum_avx512(const block_view& b)
{
    __m512d acc0 = _mm512_setzero_pd();
    __m512d acc1 = _mm512_setzero_pd();
    long j = b.head;
    // The head: segments 0 to head - 1, in the last lanes of the vector that
    // ends where the aligned loads begin.
    if (j > 0) acc1 = add_terms<true>(acc1, b, j - 8, lanes(8 - j, 8 - j + b.n));
    for (; j + 16 <= b.n; j += 16) {
        acc0 = add_terms<false>(acc0, b, j, 0xFF);
        acc1 = add_terms<false>(acc1, b, j + 8, 0xFF);
    }
    // The remainder: the same terms, a whole vector, then one masked to the block.
    if (j + 8 <= b.n) {
        acc0 = add_terms<false>(acc0, b, j, 0xFF);
        j += 8;
    }
    if (j < b.n) acc1 = add_terms<true>(acc1, b, j, lanes(0, b.n - j));
    double lane[8];
    _mm512_storeu_pd(lane, _mm512_add_pd(acc0, acc1));
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

}  // namespace

// The loop over the oscillators sits in the AVX-512 code so that
// block_sum_avx512 is inlined into it.
void phase_sums_avx512(vrs_workspace& ws, long last, long jb, long je, long phase, long kz, double band)
{
    const double* c0 = shifted(ws, phase, 0) + jb - phase;
    const double* c1 = shifted(ws, phase, 1) + jb - phase;
    const double* lpf = shifted(ws, phase, 2) + jb - phase;
    for (long i = phase; i <= last; i += 8) {
        const long j1 = je < i + kz - 1 ? je : i + kz - 1;
        if (j1 <= jb) continue;
        const long at = jb - i + ws.off;
        const long n = j1 - jb;
        const block_view b{c0, c1, lpf, ws.trans_k + at, ws.trans_up + at, ws.ltrans_k + at, n, band,
                           phase < n ? phase : n};
        ws.ms[i] += block_sum_avx512(b);
    }
}

}  // namespace qv::detail::vrs
