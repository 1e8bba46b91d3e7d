// The filter bank's group of oscillators, for the room's own sources: up to
// group_lanes oscillators driven by the same input, side by side, with their
// state kept between calls so that a long signal can be fed in blocks, and
// their peaks sought between the samples (see filter_bank.cpp).
#pragma once

#include <cstddef>
#include <vector>

#include "response/response.h"
#include "simd/simd.h"

namespace qv::response::detail {

// Oscillators a group holds at the most: four AVX-512 vectors of eight.
inline constexpr int group_lanes = 32;

// Steps of a chunk: the responses of a chunk are kept (34 KiB for a whole
// group, in the first-level cache) and searched for peaks between samples
// once the chunk is full.
inline constexpr int chunk_steps = 128;

// Responses kept from before a chunk (the search of an interval reads two
// samples before it and three after it), and the steps past the last sample
// that give the search of the last intervals its samples ahead.
inline constexpr int y_history = 5;
inline constexpr int lookahead_steps = 3;

// Coefficients, state and peaks of up to group_lanes oscillators, one array a
// quantity, lane l one oscillator. Lanes from `count` on hold zero
// coefficients (their response stays 0).
struct bank_group {
    alignas(64) double ns[group_lanes] = {};    // -s
    alignas(64) double a1[group_lanes] = {};
    alignas(64) double a2[group_lanes] = {};
    alignas(64) double d1[group_lanes] = {};    // d[n-1] = y[n-1] - x[n-1]
    alignas(64) double d2[group_lanes] = {};    // d[n-2]
    alignas(64) double hi[group_lanes] = {};    // largest y so far (0 at the least); maximax: largest |y|
    alignas(64) double lo[group_lanes] = {};    // smallest y so far (0 at the most)
    alignas(64) double cmax[group_lanes] = {};  // largest y (maximax: |y|) of the chunk's samples
    alignas(64) double cmin[group_lanes] = {};  // smallest y of the chunk's samples
    bool carry[group_lanes] = {};               // the chunk before came near the peaks
    // The responses: row r, lane l at yb[r * group_lanes + l]; rows below
    // y_history hold the last samples before the chunk (0 before the first).
    alignas(64) double yb[(y_history + chunk_steps + lookahead_steps) * group_lanes] = {};
    double x1 = 0;          // x[n-1]
    double x2 = 0;          // x[n-2]
    int count = 0;
    int fill = 0;           // rows of the chunk filled
    long long done = 0;     // samples before the chunk
};

// A group of oscillators c (at most group_lanes) at rest.
bank_group make_group(std::span<const sdof_coeffs> c);

// Runs the group's oscillators over the next samples x, raising its peaks
// (the peaks between samples follow a chunk later, or at finish_group).
void run_group(bank_group& g, std::span<const double> x, peak_track track, simd::target path);

// Ends the group's signal: runs the oscillators over `ahead` (the signal's
// lookahead_steps samples after its last, whose responses count for no peak
// but let the last intervals be searched) and searches the intervals left.
void finish_group(bank_group& g, std::span<const double, lookahead_steps> ahead, peak_track track, simd::target path);

// Peak of lane l of the group (after finish_group).
peak_pair group_peak(const bank_group& g, int l, peak_track track);

// out[i L + p] = sum over j < 2 sinc_half of h[p 2 sinc_half + j] seg[i + j]
// for i < count and p < L: the interpolator's sums, with its taps h by phase
// and the same taps transposed in ht (ht[j L + p]). Each sum is formed left to
// right from 0 with separate products and sums, but phase 0 (whose only tap
// is 1 at j = sinc_half - 1) is the input copied: the same values on every
// path, and the same bits but for the sign of a zero (`path` must be
// supported; plain, portable and avx2 are one loop).
void interpolate(const double* h, const double* ht, int L, const double* seg, std::ptrdiff_t count, double* out,
                 simd::target path);

// The chunk's extremes taken into the peaks, and the intervals of rows
// [r_begin, r_end) searched in the lanes that came near them (see
// filter_bank.cpp); on avx512 the maximax scan is vectorised, on every other
// path and tracking it is plain C++.
void search_rows(bank_group& g, int r_begin, int r_end, peak_track track, simd::target path);

// The peak inside the interval from y[0] to y[1] (y points at the response
// y[0] of one lane; rows are group_lanes apart) raises hi and lo: the middle
// by Lagrange's interpolation of y[-2] to y[3], and the vertex of the
// parabola through y[0], the middle and y[1] where it lies inside. Plain C++
// on every path.
void search_interval(const double* y, double& hi, double& lo, bool maximax);

// ---- Each instruction set's kernels, in their own files ----------------------
// (filter_bank_avx2.cpp, filter_bank_avx512.cpp; built on x86-64 alone, and
// called only where simd::supported says the processor runs them.)

// The steps of every lane of g over x[0..n) (n at most chunk_steps) into
// rows row0 on, raising the chunk's extremes; the inputs before the next
// step (g.x1, g.x2) are left to the caller. Within 1e-12 of plain (see
// filter_bank.cpp).
void steps_avx2(bank_group& g, const double* x, std::size_t n, int row0, bool maximax);
void steps_avx512(bank_group& g, const double* x, std::size_t n, int row0, bool maximax);

// The input's second difference x[n] - 2 x[n-1] + x[n-2], shared by every
// oscillator (written once: every path takes the same value). Internal to
// each file that includes it (static), so that each kernel's file compiles
// its own copy for its instruction set, and the linker never takes a wide
// copy for the baseline one.
static inline double second_difference(double x0, double x1, double x2) { return (x0 - (x1 + x1)) + x2; }

// The second differences of x[0..n) into dd, the inputs before x being g.x1
// and g.x2: once a call, for every vector of oscillators, in the kernel's own
// file (its instruction set vectorises the loop).
static inline void second_differences(const bank_group& g, const double* x, std::size_t n, double* dd)
{
    double x1 = g.x1, x2 = g.x2;
    for (std::size_t k = 0; k < n; ++k) {
        dd[k] = second_difference(x[k], x1, x2);
        x2 = x1;
        x1 = x[k];
    }
}

// The maximax search of rows [r_begin, r_end) in the lanes l where any[l]:
// the same intervals searched, in the same order, as the plain scan.
void search_maximax_avx512(bank_group& g, const bool* any, int r_begin, int r_end);

// The interpolator's sums for the first outputs that whole vectors take;
// returns how many (the caller forms the rest the plain way).
std::ptrdiff_t interpolate_avx512(const double* h, const double* ht, int L, const double* seg, std::ptrdiff_t count,
                                  double* out);

}  // namespace qv::response::detail
