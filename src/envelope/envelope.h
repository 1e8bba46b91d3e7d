// Overall GRMS of a PSD and its breakpoint envelope: the few straight log-log
// segments that a test profile gives, lying on or above the PSD.
#pragma once

#include <cstddef>
#include <vector>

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

// Overall GRMS (G) of a PSD (G^2/Hz) at ascending frequencies (Hz): the root of
// its exact area under straight log-log segments between the points, by the
// VRS kernel's segment integral, on levels and frequencies scaled by powers of
// 2 (exact), each segment's slope from the values as given, so that no
// product overflows or vanishes: finite for any finite values. Needs n of 1 or
// more and values of 0 or more.
double psd_grms(const double* freq, const double* psd, std::size_t n);

// ln(a / b), by logarithms where the quotient would leave the normal range of
// a double: finite for any a and b above 0.
double log_ratio(double a, double b);

// Slope in dB per octave of the log-log straight line from (f0, p0) to (f1, p1):
// 10 log10(p1/p0) / log2(f1/f0), by log_ratio. Needs levels and frequencies
// above 0, f1 above f0; not finite only where f1/f0 rounds to 1.
double slope_db_per_octave(double f0, double p0, double f1, double p1);

// a over b in dB, as amplitudes (G, GRMS): 20 log10(a / b), by log_ratio;
// finite for any a and b above 0.
double amplitude_db(double a, double b);

// A PSD given by breakpoints joined by straight lines on log-log axes.
struct breakpoint_psd {
    std::vector<double> freq;   // Hz, ascending, each a number of 4 significant digits
    std::vector<double> level;  // G^2/Hz, above 0, each a number of 4 significant digits
};

// Value (G^2/Hz) of the breakpoint PSD at frequency f (Hz) from its first to
// its last breakpoint: the power law through the two breakpoints around f, by
// logarithms where the power alone would leave the range. Needs 2 breakpoints
// or more.
double breakpoint_level(const breakpoint_psd& bp, double f);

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

// Round-trip rounding to 4 significant digits, the precision of "%12.4g":
// the nearest such number (direction 0), the least at or above x (1), or the
// greatest at or below x (-1); the result prints as itself. Needs x above 0.
double round_4_digits(double x, int direction);

}  // namespace qv::envelope
