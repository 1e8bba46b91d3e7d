// Spectral moments of the response of a base-excited oscillator to a PSD that
// runs straight on log-log axes between breakpoints: the exact integrals that
// the grid VRS approximates.
#pragma once

#include <cstddef>

namespace qv {

// m_k = integral of f^k P(f) trans(f/fn) df, k = 0, 1, 2 (G^2, G^2 Hz,
// G^2 Hz^2), trans the absolute-acceleration transmissibility.
struct response_moments {
    double m0 = 0;
    double m1 = 0;
    double m2 = 0;
};

// The moments of one segment from (f0, p0) to (f1, p1) (0 < f0 < f1, levels
// above 0; a segment with a level of 0 adds nothing) for the oscillator fn
// (Hz), damping ratio dam (0 < dam < 1). To 1e-12 relative (moments.cpp).
response_moments segment_moments(double f0, double p0, double f1, double p1, double fn, double dam);

// The sum of segment_moments over the n - 1 segments of a breakpoint PSD
// (freq ascending, level 0 or more).
response_moments profile_moments(const double* freq, const double* level, std::size_t n, double fn, double dam);

// m0 of one segment in logarithmic form, with what its derivatives need: the
// segment runs from u = a to u = b (u = ln f) with ln P going straight from y0
// to y1; with t = (u - a) / (b - a) and G(u) the integrand of m0 in u,
// i0 = integral of G du = m0 and it = integral of t G du. Over fn = 0 the
// oscillator is left out (trans = 1): then i0 is the area under the PSD.
// By the 8-point rule on the same panels: to 1e-9 relative, for optimisers.
struct segment_parts {
    double i0 = 0;
    double it = 0;
};
segment_parts segment_m0_parts(double a, double b, double y0, double y1, double fn, double dam);

}  // namespace qv
