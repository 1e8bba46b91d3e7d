// The single-degree-of-freedom oscillator that every tool of the house shares:
// its transmissibility, its damping as a ratio or as Q, the peak factors that
// turn an RMS response into a peak, and the twelfth-octave spacing of the
// natural frequencies. Depends on nothing but the standard library.
#pragma once

namespace qv {

// 1.0594630943592953 = 2^(1/12), the nearest double: the ratio of neighbouring
// natural frequencies on the twelfth-octave grid.
inline constexpr double grid_ratio = 1.0594630943592953;

// Peak factor of the three-sigma method.
inline constexpr double three_sigma = 3.0;

// Power transmissibility of the absolute acceleration of a base-excited
// oscillator with damping ratio dam at the frequency ratio rho (excitation over
// natural frequency):
//
//     (1 + (2 dam rho)^2) / ((1 - rho^2)^2 + (2 dam rho)^2).
//
// Not a number where rho is so large (above about 1e154 / dam) that numerator
// and denominator both overflow.
double transmissibility(double rho, double dam);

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

// n-sigma peak factor sqrt(2 ln(f dur)) at frequency f (Hz) for a duration dur
// (s): the most probable largest peak of a narrow-band Gaussian response over
// f dur cycles, from the Rayleigh distribution of its peaks. A real number
// above 0 only where f dur is above 1.
double nsigma_factor(double f, double dur);

}  // namespace qv
