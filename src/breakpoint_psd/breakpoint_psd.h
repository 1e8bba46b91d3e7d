// A PSD given by breakpoints, straight on log-log axes between them: a test
// profile as a test procedure writes it. Its level at a frequency, its overall
// GRMS over the power-law segments, the slope of a segment in dB per octave,
// and the 4-digit rounding of the rows it is written in.
#pragma once

#include <cstddef>
#include <vector>

namespace qv {

// A PSD given by breakpoints joined by straight lines on log-log axes.
struct breakpoint_psd {
    std::vector<double> freq;   // Hz, ascending
    std::vector<double> level;  // G^2/Hz
};

// ln(a / b), by logarithms where the quotient would leave the normal range of
// a double: finite for any a and b above 0.
double log_ratio(double a, double b);

// Value (G^2/Hz) of the breakpoint PSD at frequency f (Hz) from its first to
// its last breakpoint: the power law through the two breakpoints around f, by
// logarithms where the power alone would leave the range. Needs 2 breakpoints
// or more, levels above 0.
double breakpoint_level(const breakpoint_psd& bp, double f);

// Overall GRMS (G) of a PSD (G^2/Hz) at ascending frequencies (Hz): the root of
// its exact area under straight log-log segments between the points (the
// power-law form, the logarithmic form for slopes from -1.0001 to -0.9999, as
// the VRS kernel's segment integral), on levels and frequencies scaled by
// powers of 2 (exact), each segment's slope from the values as given, so that
// no product overflows or vanishes: finite for any finite values. Needs n of
// 1 or more and values of 0 or more.
double psd_grms(const double* freq, const double* psd, std::size_t n);

// The same of a breakpoint PSD.
double psd_grms(const breakpoint_psd& bp);

// Slope in dB per octave of the log-log straight line from (f0, p0) to (f1, p1):
// 10 log10(p1/p0) / log2(f1/f0), by logarithms where a quotient leaves the
// normal range. Needs levels and frequencies above 0, f1 above f0; not finite
// only where f1/f0 rounds to 1.
double slope_db_per_octave(double f0, double p0, double f1, double p1);

// The same of segment j (from breakpoint j to j + 1) of a breakpoint PSD.
double slope_db_per_octave(const breakpoint_psd& bp, std::size_t j);

// Round-trip rounding to 4 significant digits, the precision of "%12.4g"
// (the breakpoint rows the tools write): the nearest such number (direction
// 0), the least at or above x (1), or the greatest at or below x (-1); the
// result prints as itself. Needs x above 0.
double round_4_digits(double x, int direction);

}  // namespace qv
