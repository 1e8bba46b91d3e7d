// The peak statistics of a stationary Gaussian response, in multiples of its
// RMS: the factors that turn the GRMS response of an oscillator into the peak
// a test reaches. Three sigma and n-sigma (the most probable largest peak of
// a narrow-band response, from the Rayleigh distribution of its peaks),
// Davenport's expected largest peak, and the probability of the largest
// absolute value over a test by Rice's Poisson model and Vanmarcke's model of
// the first passage. Plain functions of numbers: they call nothing of the
// house.
#pragma once

namespace qv {

// Peak factor of the three-sigma method.
inline constexpr double three_sigma = 3.0;

// n-sigma peak factor sqrt(2 ln(f dur)) at frequency f (Hz) for a duration dur
// (s): the most probable largest peak of a narrow-band Gaussian response over
// f dur cycles, from the Rayleigh distribution of its peaks. A real number
// above 0 only where f dur is above 1.
double nsigma_factor(double f, double dur);

// Davenport's expected largest peak, in multiples of the RMS, of a stationary
// Gaussian process with zero up-crossing rate nu0 (Hz) over dur (s):
// sqrt(2 ln(nu0 dur)) + gamma / sqrt(2 ln(nu0 dur)), gamma = 0.5772... Euler's
// constant, the mean of the Gumbel distribution. Needs nu0 dur above 1.
double davenport_factor(double nu0, double dur);

// Probability that the largest absolute value of a stationary Gaussian
// process over a test stays below r times its RMS, by Vanmarcke's model of
// the first passage of the double barrier +-r: with n0 = nu0 T (zero
// up-crossings expected over the test) and the bandwidth delta,
//
//     (1 - e^(-r^2/2)) exp(-2 n0 (1 - exp(-sqrt(pi/2) delta^1.2 r)) / (e^(r^2/2) - 1)).
//
// The exponent 1.2 on delta is Vanmarcke's empirical correction for the
// clumping of crossings. At delta = 1 and large r it is Rice's Poisson model
// exp(-2 n0 e^(-r^2/2)). Needs r above 0.
double vanmarcke_cdf(double r, double n0, double delta);

// Rice's Poisson model of the same probability: exp(-2 n0 e^(-r^2/2)).
double poisson_cdf(double r, double n0);

// The r at which vanmarcke_cdf(r, n0, delta) is `below` (0 < below < 1): the
// peak level, in multiples of the RMS, that the largest absolute value
// reaches with probability 1 - below. By bisection to 1e-14 relative.
double vanmarcke_quantile(double below, double n0, double delta);

}  // namespace qv
