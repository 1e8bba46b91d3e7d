// The filter bank's AVX2 kernel (compiled with -mavx2 -mfma alone; see
// filter_bank.cpp for the recursion): the steps of a group, four oscillators
// a vector, with fused multiply-adds, for processors without AVX-512.
#include <immintrin.h>

#include "response/filter_bank.h"

namespace qv::response::detail {

namespace {

// V vectors of four oscillators, lanes l0 to l0 + 4 V, over x[0..n), with dd
// their second differences. The state and the peaks stay in registers, the
// coefficients are read from memory (the load ports have room for them).
template <int V, bool maximax>
void steps_t(bank_group& g, const double* x, const double* dd, std::size_t n, int row0, int l0)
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
    for (std::size_t k = 0; k < n; ++k) {
        const __m256d vx0 = _mm256_broadcast_sd(x + k), vdd = _mm256_broadcast_sd(dd + k);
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
void steps(bank_group& g, const double* x, const double* dd, std::size_t n, int row0)
{
    for (int l0 = 0; l0 < g.count; l0 += 8) {
        if (g.count - l0 > 4) steps_t<2, maximax>(g, x, dd, n, row0, l0);
        else steps_t<1, maximax>(g, x, dd, n, row0, l0);
    }
}

}  // namespace

void steps_avx2(bank_group& g, const double* x, std::size_t n, int row0, bool maximax)
{
    double dd[chunk_steps];
    second_differences(g, x, n, dd);
    if (maximax) steps<true>(g, x, dd, n, row0);
    else steps<false>(g, x, dd, n, row0);
}

}  // namespace qv::response::detail
