// The vibration response spectrum (VRS) of a PSD on an analysis grid, on
// arrays: the fast kernel and its plain twin.
#pragma once

#include <cstddef>
#include <span>

#include "oscillator/oscillator.h"

namespace qv {

// Exact integral from f0 to f1 of a PSD that runs straight on log-log axes
// from r0 to r1 (G^2 for G^2/Hz): the power-law form, or the logarithmic form
// for slopes from -1.0001 to -0.9999 and for undefined slopes (both ends 0).
double segment_integral(double r0, double r1, double f0, double f1);

// The peak factors that turn the GRMS response of each oscillator into its
// VRS: one for every oscillator (three sigma: 3), or, when `each` holds
// values, one per grid point (the n-sigma factors of nsigma_factor).
struct peak_factors {
    double all = three_sigma;
    std::span<const double> each{};
    double operator[](std::size_t i) const { return each.empty() ? all : each[i]; }
};

// What a VRS is computed from: a PSD on a grid, and the oscillators, one at
// each grid frequency, with their damping and peak factors.
struct vrs_input {
    std::span<const double> freq;  // grid frequencies (Hz), ascending
    std::span<const double> psd;   // PSD at each grid frequency (G^2/Hz), 0 or more
    double dam = 0;                // damping ratio of the oscillators, above 0
    peak_factors peak{};           // as many factors as freq, or one for all
};

// The VRS of in.psd into `vrs` (as many values as in.freq): at each grid
// frequency, the peak factor times the GRMS response of a base-excited
// oscillator with damping ratio in.dam. On the twelfth-octave grid it agrees
// with psd_vrs_reference to 1e-12 relative at every point, at a fraction of
// its cost (vrs_kernel.cpp); on any other grid it computes as
// psd_vrs_reference does.
void psd_vrs(const vrs_input& in, std::span<double> vrs);

// The same VRS, computed the plain way, term by term as the formulas read:
// the twin that the tests and the benchmark hold the fast kernel against.
void psd_vrs_reference(const vrs_input& in, std::span<double> vrs);

}  // namespace qv
