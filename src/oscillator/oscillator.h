// The single-degree-of-freedom oscillator that every tool of the house shares:
// its transmissibility, its damping as a ratio or as Q, the bandwidth of its
// response; the twelfth-octave spacing of the natural frequencies (grid_ratio)
// comes with it from the grid's room, the peak factors that turn an RMS
// response into a peak from the peak statistics' room.
#pragma once

#include "octave_grid/octave_grid.h"
#include "peak_statistics/peak_statistics.h"

namespace qv {

// The most natural frequencies of one grid and the most points of one SRS
// file, in every tool: 10000 twelfth-octave steps span 833 octaves, far more
// than any test, so a file or a grid that needs more is a fault.
inline constexpr int capacity = 10000;

// Power transmissibility of the absolute acceleration of a base-excited
// oscillator with damping ratio dam at the frequency ratio rho (excitation over
// natural frequency):
//
//     (1 + (2 dam rho)^2) / ((1 - rho^2)^2 + (2 dam rho)^2).
//
// Not a number where rho is so large (above about 1e154 / dam) that numerator
// and denominator both overflow.
inline double transmissibility(double rho, double dam)
{
    const double tdr = 2 * dam * rho;
    const double one_less = 1 - rho * rho;
    const double tden = one_less * one_less + tdr * tdr;
    const double tnum = 1 + tdr * tdr;
    return tnum / tden;
}

// Damping ratio of the amplification factor q: 1 / (2 q).
inline double damping_from_q(double q) { return 1 / (2 * q); }

// Amplification factor of the damping ratio dam: 1 / (2 dam).
inline double q_from_damping(double dam) { return 1 / (2 * dam); }

// True when dam is a damping ratio that the formulas take: a finite number
// above 0.
bool damping_usable(double dam);

// True when dam is the damping ratio of an oscillator that oscillates: from 0
// (undamped) to below 1 (critical damping), what a response in time, whose
// recursion is that of a decaying oscillation, takes.
bool damping_underdamped(double dam);

// True when q is an amplification factor that the formulas take: a finite
// number above 0 whose damping ratio 1/(2 q) is usable too (not so large that
// it underflows to 0).
bool q_usable(double q);

// Frequency ratio of the peak of the power transmissibility above:
// rho_p^2 = (sqrt(1 + 8 dam^2) - 1) / (4 dam^2), where its derivative is 0
// (just below 1 at light damping). Needs dam above 0.
double transmissibility_peak_ratio(double dam);

// Largest power transmissibility over the frequency ratios rho_a to rho_b
// (0 < rho_a <= rho_b): the transmissibility rises up to rho_p and falls
// beyond, so it is the value at rho_p clamped into the range.
double max_transmissibility(double rho_a, double rho_b, double dam);

// Bandwidth parameter of the oscillator alone, delta = sqrt(1 - m1^2 / (m0
// m2)) of the relative displacement of the oscillator under white noise, in
// closed form: m1^2 / (m0 m2) = (1 - (2/pi) atan(dam / sqrt(1 - dam^2)))^2 /
// (1 - dam^2). About sqrt(4 dam / pi) at light damping. Needs 0 < dam < 1.
double oscillator_bandwidth(double dam);

}  // namespace qv
