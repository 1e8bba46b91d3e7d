// The VRS kernel's pieces that more than one instruction set's file
// compiles (vrs_kernel.cpp, vrs_kernel_avx2.cpp, vrs_kernel_avx512.cpp): the
// view of a block of pairs, the portable loop over it, and each set's entry.
// For the kernel's own files alone.
#pragma once

#include "synthesis/vrs_kernel.h"

namespace qv::detail::vrs {

// One block of segments for one oscillator: the tables start at the block's
// first segment (segment tables) and at its distance from the oscillator
// (distance tables).
struct block_view {
    const double* c0;
    const double* c1;
    const double* lpf;
    const double* t;   // trans_k at the distance of each segment's lower end
    const double* t1;  // trans_up, same distances
    const double* lt;  // ltrans_k, same distances
    long n;            // segments in the block
    double band;       // (1e-4 LF)^2: D^2 at or below it is the logarithmic form
    long head;         // AVX-512: segments before the first whose loads start on cache lines
};

// Segment integral of pair j of the block, with one exact division.
static inline double pair_term(const block_view& b, long j)
{
    const double den = b.lpf[j] + b.lt[j];
    const double c0t0 = b.c0[j] * b.t[j];
    const double num = b.c1[j] * b.t1[j] - c0t0;
    const double pw = num / den;
    return den * den > b.band ? pw : c0t0;
}

// Portable path: eight independent accumulators, which the compiler maps onto
// vector lanes; the remainder goes through the same pair_term. Compiled twice,
// for the x86-64 baseline (vrs_kernel.cpp) and for AVX2 (vrs_kernel_avx2.cpp:
// wider vectors; no fused multiply-add, so the same bits). Internal to each
// file (static), so that the linker never takes one file's copy for the
// other's.
static inline double portable_loop(const block_view& b)
{
    constexpr long lanes = 8;
    double acc[lanes] = {};
    long j = 0;
    for (; j + lanes <= b.n; j += lanes) {
        for (long l = 0; l < lanes; ++l) acc[l] += pair_term(b, j + l);
    }
    for (; j < b.n; ++j) acc[j % lanes] += pair_term(b, j);
    double sum = 0;
    for (long l = 0; l < lanes; ++l) sum += acc[l];
    return sum;
}


// Start of the copy of segment table t (0 c0, 1 c1, 2 lpf) shifted for `phase`.
static inline double* shifted(vrs_workspace& ws, long phase, long t)
{
    return ws.seg_shifted + (3 * phase + t) * ws.stride + 8;
}

// The portable loop compiled for AVX2 (vrs_kernel_avx2.cpp).
double block_sum_avx2(const block_view& b);

// Adds to ws.ms the sums of the oscillators i = phase, phase + 8, ... over
// the segments from jb to je by the AVX-512 loop, reading the segment tables
// from the copy shifted for that phase (vrs_kernel_avx512.cpp).
void phase_sums_avx512(vrs_workspace& ws, long last, long jb, long je, long phase, long kz, double band);

}  // namespace qv::detail::vrs
