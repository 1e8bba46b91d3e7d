// The PSD synthesis on arrays: a Miles estimate corrected 31 times towards
// the target SRS.
#pragma once

#include <numbers>
#include <span>

#include "synthesis/vrs.h"

namespace qv {

// 2/pi, the nearest double (twice 1/pi is exact).
inline constexpr double two_over_pi = 2 * std::numbers::inv_pi;

// What a synthesis starts from: the grid, the target SRS on it, and the
// oscillators' damping (ratio dam, amplification q = 1/(2 dam)) and peak
// factors.
struct synthesis_input {
    std::span<const double> freq;        // grid frequencies (Hz), ascending
    std::span<const double> target_srs;  // target SRS at each grid frequency (G), 0 or more
    double dam = 0;                      // damping ratio, above 0
    double q = 0;                        // amplification factor
    peak_factors peak{};                 // three sigma, or one factor per grid point
};

// The VRS input of `psd` on the synthesis's grid and oscillators.
vrs_input vrs_input_of(const synthesis_input& in, std::span<const double> psd);

// Initial PSD from the Miles relation GRMS = sqrt((pi/2) f Q PSD), with the
// target in place of the GRMS, into `psd` (as many values as freq).
void initial_psd(std::span<const double> freq, std::span<const double> target_srs, double q, std::span<double> psd);

// One correction: each PSD value times (target / computed VRS)^1.2, where
// `vrs` is the VRS of the PSD now in `psd`.
void vrs_compare(std::span<const double> target_srs, std::span<const double> vrs, std::span<double> psd);

// The synthesis: the initial PSD, then the fixed schedule of 31 VRS
// evaluations (psd_vrs) and 31 corrections, ending on a correction. Leaves
// the final PSD in `psd` and the VRS of the PSD before the last correction in
// `vrs` (each as many values as in.freq).
void synthesize(const synthesis_input& in, std::span<double> psd, std::span<double> vrs);

// The first grid index at which the synthesis left the normal range of double
// precision downwards, or -1: a target above 0 whose PSD or VRS came out below
// DBL_MIN, where a double loses its digits (subnormal) or has fallen to 0. An
// SRS that changes by many decades within a few octaves drives the PSD there:
// the VRS of its neighbours alone exceeds the target, and each correction
// lowers the PSD by a large factor.
long psd_below_range(std::span<const double> target_srs, std::span<const double> psd, std::span<const double> vrs);

}  // namespace qv
