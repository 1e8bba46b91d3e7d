// The PSD synthesis: a Miles estimate corrected 31 times towards the target;
// and the VRS steps of the dialogue program over its analysis state.
#pragma once

#include "state.h"

namespace qv {

// VRS of apsd_sam into vrs_samfine: at each grid frequency, the peak factor
// (3, or nsigma) times the GRMS response of a base-excited oscillator with
// damping ratio dam. Needs an ascending grid, last from 0 to capacity-1, dam
// above 0 and PSD values of 0 or more. psd_vrs (vrs.h) on the state's arrays:
// on the twelfth-octave grid it agrees with vrs_reference to 1e-12 relative at
// every point, at a fraction of its cost.
void vrs_sample(analysis_state& st);

// The same VRS, computed the plain way (psd_vrs_reference on the state's arrays).
void vrs_reference(analysis_state& st);

// 0.6366197723675814 = 2/pi, the nearest double.
inline constexpr double two_over_pi = 0.6366197723675814;

// Initial PSD from the Miles relation GRMS = sqrt((pi/2) f Q PSD), with the
// target in place of the GRMS.
void initial_psd(analysis_state& st);

// One correction: each PSD value times (target / computed VRS)^1.2. Needs
// vrs_samfine to hold the VRS of the PSD now in apsd_sam.
void vrs_compare(analysis_state& st);

// The synthesis stage: the initial PSD, then the fixed schedule of 31 VRS
// evaluations and 31 corrections, ending on a correction. Leaves the final PSD
// in apsd_sam and the VRS of the PSD before the last correction in vrs_samfine.
void synthesize(analysis_state& st);

// The first grid index at which the synthesis left the normal range of double
// precision downwards, or -1: a target above 0 whose PSD (apsd_sam) or VRS
// (vrs_samfine) came out below DBL_MIN, where a double loses its digits
// (subnormal) or has fallen to 0. An SRS that changes by many decades within a
// few octaves drives the PSD there: the VRS of its neighbours alone exceeds the
// target, and each correction lowers the PSD by a large factor.
long psd_below_range(const analysis_state& st);

}  // namespace qv
