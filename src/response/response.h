// Time-domain response of a bank of base-excited oscillators to a sampled
// acceleration record: the shock response spectrum of a record, and the
// largest response of each oscillator to a random time history. Shared by
// quorvane-srs and the simulated random test of quorvane-report.
//
// (Interface agreed before the implementation: the filter bank's helper owns
// this file and may extend it, but keeps these names and meanings.)
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qv::response {

// Coefficients of the ramp-invariant recursion of one oscillator:
//     y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2],
// y the absolute acceleration of the mass, x the base acceleration, exact for
// an input that is linear between samples.
struct sdof_coeffs {
    double b0, b1, b2, a1, a2;
};

// Coefficients for natural frequency fn (Hz), damping ratio zeta (0 <= zeta < 1)
// and time step dt (s).
sdof_coeffs ramp_invariant(double fn, double zeta, double dt);

// Largest positive and largest negative response of one oscillator, both as
// magnitudes of 0 or more (neg = -min y, or 0 when y never goes below 0).
struct peak_pair {
    double pos = 0;
    double neg = 0;
    double maximax() const { return pos > neg ? pos : neg; }
};

// The response options of a bank: damping, free response after the record,
// threads.
struct bank_options {
    double zeta = 0.05;       // damping ratio, 0 <= zeta < 1
    double residual = -1;     // s of zeros after the record; below 0: auto (one
                              // period of the lowest natural frequency, at least)
    int threads = 1;          // worker threads (results bit-identical for any count)
};

// Peaks of the response of an oscillator at each natural frequency fn[i] (Hz)
// to the record x sampled at fs (Hz), with the free response after it. Each
// oscillator runs at a rate high enough (the record upsampled by an integer
// factor with a windowed-sinc interpolator where needed) that its sampled peak
// is within 0.5 % of the peak between samples. Needs fn[i] at most
// max_natural_frequency(fs).
std::vector<peak_pair> shock_response(std::span<const double> x, double fs,
                                      std::span<const double> fn, const bank_options& opt);

// Highest natural frequency that a record sampled at fs describes: fs / 2.5.
double max_natural_frequency(double fs);

}  // namespace qv::response
