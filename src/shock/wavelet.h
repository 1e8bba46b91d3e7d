// The wavelets of a synthesised shock and their layout: one wavelet per
// natural frequency of the grid, each a sine windowed by a half-sine over an
// odd number of half-cycles, so that its velocity and displacement return
// exactly to zero at its end and the sum ends at rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::shock {

// 9.80665 m/s^2: one standard gravity, the unit G of the accelerations.
inline constexpr double g_si = 9.80665;

// The highest natural frequency (Hz) whose wavelet sample_history computes:
// its angular frequencies 2 pi f (1 +- 1/n_half) stay within the range of a
// double (they overflow from about 2.9e307 Hz), with a wide margin.
inline constexpr double highest_frequency = 1e300;

// A wavelet of frequency f (Hz) over n_half half-cycles, starting at `delay`
// (s), with amplitude amp (G):
//
//     w(t) = amp sin(2 pi f u / n_half) sin(2 pi f u),  u = t - delay in [0, n_half / (2 f)],
//
// and 0 outside.
struct wavelet {
    double f = 0;
    int n_half = 3;
    double delay = 0;
    double amp = 0;
};

// Length of the wavelet (s): n_half / (2 f).
double wavelet_span(const wavelet& w);

// Acceleration (G), velocity (m/s) and displacement (m) of the wavelet at time
// t (s), from rest before it: the closed forms of its first and second time
// integrals. After its end the velocity is 0 for any n_half and the
// displacement keeps its end value, 0 for odd n_half (see wavelet.cpp).
double wavelet_accel(const wavelet& w, double t);
double wavelet_velocity(const wavelet& w, double t);
double wavelet_displacement(const wavelet& w, double t);

// Natural frequencies (Hz) as quorvane lays its grid over an SRS whose first
// frequency is f_first and whose last is f_last: from f_first, each the one
// before times 2^(1/octave) (for 12 exactly quorvane's grid ratio), up to the
// first point above f_last. Stops after `cap` + 1 points.
std::vector<double> shock_grid(double f_first, double f_last, int octave, std::size_t cap);

// Target SRS (G) at the grid frequencies fn, from the SRS points (f_ref,
// a_ref) as quorvane interpolates them: the power law through the two points
// of the segment holding the frequency, the last value above the last point.
std::vector<double> target_on_grid(std::span<const double> fn, std::span<const double> f_ref,
                                   std::span<const double> a_ref);

// The largest odd number of half-cycles of a wavelet of frequency f (Hz)
// that fits a span of `span` s; 1 or less when not even 3 fit.
int odd_half_cycles(double f, double span);

// Layout of the wavelets over the grid fn (ascending): the lowest has n_low
// half-cycles and sets the span of the shock, n_low / (2 fn[0]) s, or a span
// `span` (s) given instead (n_low 0). Each higher wavelet has the most odd
// half-cycles that fit the span, at most n_cap, and a delay drawn uniformly
// (from `seed`) over the part of the span it leaves free. Amplitudes 0.
struct layout_options {
    int n_low = 0;          // odd, 3 or more; 0: from `span`
    double span = 0;        // s, when n_low is 0
    int n_cap = 21;         // most half-cycles of any wavelet (odd, at least n_low)
    int attempt = 0;        // the seed's first layout, or its second, third...
    std::uint64_t seed = 1;
};
std::vector<wavelet> lay_wavelets(std::span<const double> fn, const layout_options& opt);

// Span (s) of a layout: from 0 to the end of the last wavelet to end.
double layout_span(std::span<const wavelet> ws);

// Most half-cycles of a wavelet for oscillators of damping ratio zeta: the odd
// number nearest 2 Q = 1 / zeta, from 3 to 51 (see wavelet.cpp).
int default_cap(double zeta);

// A uniform number in [0, 1) from a 64-bit state, the same bits on every
// platform (splitmix64, 53 bits).
double uniform01(std::uint64_t& state);

// Samples of the sum of the wavelets at t = i / fs for i < n: accelerations
// (G), and where asked (non-empty spans of n) velocities (m/s) and
// displacements (m).
void sample_history(std::span<const wavelet> ws, double fs, std::size_t n, std::span<double> accel,
                    std::span<double> velocity, std::span<double> displacement);

}  // namespace qv::shock
