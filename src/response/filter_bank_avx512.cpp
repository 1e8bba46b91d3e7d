// The filter bank's AVX-512 kernels (compiled with -mavx512f -mavx512dq
// alone; see filter_bank.cpp for the recursion, the search between samples
// and the interpolator's sums): the steps of a group, with fused
// multiply-adds (within 1e-12 relative of plain from fn / R = 0.01 up); the
// scan of the maximax search and the interpolator's sums, which take the
// same operations on the same values in the same order as their plain twins
// in filter_bank.cpp: the same bits.
#include <immintrin.h>

#include "response/filter_bank.h"

namespace qv::response::detail {

namespace {

// V vectors of eight oscillators over x[0..n), with dd their second
// differences. The coefficients and the state stay in registers; a step
// broadcasts its input sample and its second difference once for all the
// vectors. The chain from one step to the next is a single multiply-add.
template <int V, bool maximax>
void steps_t(bank_group& g, const double* x, const double* dd, std::size_t n, int row0)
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
    for (std::size_t k = 0; k < n; ++k) {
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
}

template <bool maximax>
void steps(bank_group& g, const double* x, const double* dd, std::size_t n, int row0)
{
    switch ((g.count + 7) / 8) {
    case 0: break;
    case 1: steps_t<1, maximax>(g, x, dd, n, row0); break;
    case 2: steps_t<2, maximax>(g, x, dd, n, row0); break;
    case 3: steps_t<3, maximax>(g, x, dd, n, row0); break;
    default: steps_t<4, maximax>(g, x, dd, n, row0); break;
    }
}

// The interpolator at L >= 8: a vector holds eight neighbouring phases of one
// output time (the taps transposed, ht[j L + p]), so the results are stored
// in place; eight output times at once, each tap's vector loaded once for
// them. Per tap 16 operations for 64 outputs, on the two multiply and the two
// add pipes 4 cycles, which covers the 3-cycle latency of each add chain.
std::ptrdiff_t interpolate_wide(const double* ht, int L, const double* seg, std::ptrdiff_t count, double* out)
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
std::ptrdiff_t interpolate_narrow(const double* h, int L, const double* seg, std::ptrdiff_t count, double* out)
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

}  // namespace

void steps_avx512(bank_group& g, const double* x, std::size_t n, int row0, bool maximax)
{
    double dd[chunk_steps];
    second_differences(g, x, n, dd);
    if (maximax) steps<true>(g, x, dd, n, row0);
    else steps<false>(g, x, dd, n, row0);
}

// The scan of the maximax search: eight lanes a vector, row by row, a vector
// with no lane to search skipped at once (most chunks of most lanes); the
// same operations on the same values as the scalar scan (search_rows_t in
// filter_bank.cpp), so the same intervals are searched in the same order in
// each lane and the peaks are the same bits. A long shock keeps most lanes
// near their peaks all along, where the scalar scan walks each lane's column
// for every chunk.
void search_maximax_avx512(bank_group& g, const bool* any, int r_begin, int r_end)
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

std::ptrdiff_t interpolate_avx512(const double* h, const double* ht, int L, const double* seg, std::ptrdiff_t count,
                                  double* out)
{
    return L % 8 == 0 ? interpolate_wide(ht, L, seg, count, out) : interpolate_narrow(h, L, seg, count, out);
}

}  // namespace qv::response::detail
