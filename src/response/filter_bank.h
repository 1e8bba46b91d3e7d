// The filter bank's group of oscillators, for the room's own sources: up to
// group_lanes oscillators driven by the same input, side by side, with their
// state kept between calls so that a long signal can be fed in blocks.
#pragma once

#include <cstddef>
#include <vector>

#include "response/response.h"

namespace qv::response::detail {

// Oscillators a group holds at the most: four AVX-512 vectors of eight.
inline constexpr int group_lanes = 32;

// Coefficients, state and peaks of up to group_lanes oscillators, one array a
// quantity, lane l one oscillator. Lanes from `count` on hold zero
// coefficients (their response stays 0).
struct bank_group {
    alignas(64) double b0[group_lanes] = {};
    alignas(64) double b1[group_lanes] = {};
    alignas(64) double b2[group_lanes] = {};
    alignas(64) double a1[group_lanes] = {};
    alignas(64) double a2[group_lanes] = {};
    alignas(64) double y1[group_lanes] = {};  // y[n-1]
    alignas(64) double y2[group_lanes] = {};  // y[n-2]
    alignas(64) double hi[group_lanes] = {};  // largest y so far (0 at the least)
    alignas(64) double lo[group_lanes] = {};  // smallest y so far (0 at the most);
                                              // maximax tracking: largest |y| in hi
    double x1 = 0;                            // x[n-1]
    double x2 = 0;                            // x[n-2]
    int count = 0;
};

// A group of oscillators c (at most group_lanes) at rest.
bank_group make_group(std::span<const sdof_coeffs> c);

// Runs the group's oscillators over the next samples x, raising its peaks.
void run_group(bank_group& g, std::span<const double> x, peak_track track, bank_path path);

// Peak of lane l of the group.
peak_pair group_peak(const bank_group& g, int l, peak_track track);

// One group of a shock response: oscillators idx (indices into the natural
// frequencies, at most group_lanes) at the upsampling factor L, and its cost
// in cycles an input sample by the model that the grouping minimises.
struct group_plan {
    int L = 1;
    std::vector<std::size_t> idx;
    double cost = 0;
};

// The groups in which shock_response runs the oscillators of natural
// frequencies fn (Hz) for a record sampled at fs (Hz): by factor, the
// cheapest cut (see cheapest_groups in response.cpp).
std::vector<group_plan> plan_groups(std::span<const double> fn, double fs);

// out[i L + p] = sum over j < 2 sinc_half of h[p 2 sinc_half + j] seg[i + j]
// for i < count and p < L: the interpolator's sums, with its taps h by phase
// and the same taps transposed in ht (ht[j L + p]). Each sum is formed left to
// right from 0 with separate products and sums, but phase 0 (whose only tap
// is 1 at j = sinc_half - 1) is the input copied: the same values on every
// path, and the same bits but for the sign of a zero (`path` must be
// supported; plain and portable are one loop).
void interpolate(const double* h, const double* ht, int L, const double* seg, std::ptrdiff_t count, double* out,
                 bank_path path);

}  // namespace qv::response::detail
