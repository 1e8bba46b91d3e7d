// The breakpoint envelope of a PSD: the few straight log-log segments that a
// test profile gives, lying on or above the PSD.
#pragma once

#include <cstddef>
#include <vector>

#include "breakpoint_psd/breakpoint_psd.h"

namespace qv::envelope {

// The values an envelope is made of: PSD levels (G^2/Hz) of 0 or from
// least_level to most_level, frequencies (Hz) from least_level to
// most_frequency. 2.2250738585072014e-308 is the least normal double: below
// it the steps of a double grow (4.9e-324 apart), fewer than 4 digits are
// left near 1e-320, and rows of 4 digits no longer read back as written. 1e303: the
// envelope's levels may rise up to e^10 = 2.2e4 above the PSD's highest (the
// box of its levels), which leaves a factor of 8 to the largest double
// (1.797e308) for the rounding of its outer breakpoints. 1.797e308: the
// largest 4-digit number below the largest double, where the last
// breakpoint's frequency may be rounded up to.
inline constexpr double least_level = 2.2250738585072014e-308;
inline constexpr double most_level = 1e303;
inline constexpr double most_frequency = 1.797e308;

// a over b in dB, as amplitudes (G, GRMS): 20 log10(a / b), by logarithms
// where the quotient leaves the normal range; finite for any a and b above 0.
double amplitude_db(double a, double b);

// Envelope of at most max_breakpoints breakpoints (2 or more) of the PSD
// psd[i] at grid frequencies freq[i] (ascending, 2 or more points, values 0 or
// more, at least one above 0): at or above psd at every grid frequency, its
// first breakpoint at or below freq[0] and its last at or above the last
// frequency, of least area (GRMS) under it: the least for its breakpoint
// positions, and positions searched in full for 3 breakpoints and by local
// moves for more. Works on logarithms scaled to the PSD, so any values of the
// domain above (least_level to most_level, and frequencies) give an envelope
// of finite levels; empty (no breakpoints) for values outside it, or where a
// level as written would still exceed the range of a double.
breakpoint_psd psd_envelope(const std::vector<double>& freq, const std::vector<double>& psd, int max_breakpoints);

}  // namespace qv::envelope
