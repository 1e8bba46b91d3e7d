// Overall GRMS of a PSD and its breakpoint envelope: the few straight log-log
// segments that a test profile gives, lying on or above the PSD.
#pragma once

#include <cstddef>
#include <vector>

namespace qv::envelope {

// Overall GRMS (G) of a PSD (G^2/Hz) at ascending frequencies (Hz): the root of
// its exact area under straight log-log segments between the points, by the
// VRS kernel's segment integral. Needs n of 1 or more and values of 0 or more.
double psd_grms(const double* freq, const double* psd, std::size_t n);

// Slope in dB per octave of the log-log straight line from (f0, p0) to (f1, p1):
// 10 log10(p1/p0) / log2(f1/f0). Needs levels and frequencies above 0.
double slope_db_per_octave(double f0, double p0, double f1, double p1);

// A PSD given by breakpoints joined by straight lines on log-log axes.
struct breakpoint_psd {
    std::vector<double> freq;   // Hz, ascending, each a number of 4 significant digits
    std::vector<double> level;  // G^2/Hz, above 0, each a number of 4 significant digits
};

// Value (G^2/Hz) of the breakpoint PSD at frequency f (Hz) from its first to
// its last breakpoint: the power law through the two breakpoints around f.
double breakpoint_level(const breakpoint_psd& bp, double f);

// Envelope of at most max_breakpoints breakpoints (2 or more) of the PSD
// psd[i] at grid frequencies freq[i] (ascending, 2 or more points, values 0 or
// more, at least one above 0): at or above psd at every grid frequency, its
// first breakpoint at or below freq[0] and its last at or above the last
// frequency, of least area (GRMS) under it: the least for its breakpoint
// positions, and positions searched in full for 3 breakpoints and by local
// moves for more.
breakpoint_psd psd_envelope(const std::vector<double>& freq, const std::vector<double>& psd, int max_breakpoints);

// Round-trip rounding to 4 significant digits, the precision of "%12.4g":
// the nearest such number (direction 0), the least at or above x (1), or the
// greatest at or below x (-1); the result prints as itself. Needs x above 0.
double round_4_digits(double x, int direction);

}  // namespace qv::envelope
