// The vibration response spectrum (VRS) of a PSD on the analysis grid.
#pragma once

#include "state.h"

namespace qv {

// Exact integral from f0 to f1 of a PSD that runs straight on log-log axes
// from r0 to r1 (G^2 for G^2/Hz): the power-law form, or the logarithmic form
// for slopes from -1.0001 to -0.9999 and for undefined slopes (both ends 0).
double segment_integral(double r0, double r1, double f0, double f1);

// VRS of apsd_sam into vrs_samfine: at each grid frequency, the peak factor
// (3, or nsigma) times the GRMS response of a base-excited oscillator with
// damping ratio dam. Needs an ascending grid, last from 0 to capacity-1, dam
// above 0 and PSD values of 0 or more. On the twelfth-octave grid it agrees
// with vrs_reference to 1e-12 relative at every point, at a fraction of its cost
// (vrs_kernel.cpp); on any other grid it computes as vrs_reference does.
void vrs_sample(analysis_state& st);

// The same VRS, computed the plain way, term by term as the formulas read:
// the twin that the tests and the benchmark hold the fast kernel against.
void vrs_reference(analysis_state& st);

}  // namespace qv
