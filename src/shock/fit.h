// The SRS of a synthesised history and the fit of the wavelets' amplitudes to
// a target SRS.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "parallel/pool.h"
#include "shock/wavelet.h"

namespace qv::shock {

// Samples of a layout at fs (Hz): from t = 0 to the first sample at or after
// the end of the last wavelet, where every wavelet is 0 again.
std::size_t history_length(std::span<const wavelet> ws, double fs);

// Maximax SRS (G) at the natural frequencies fn (Hz) of the acceleration
// history a (G) sampled at fs (Hz), by the house's filter bank with the
// damping ratio zeta and a residual of one period of the lowest natural
// frequency, as quorvane-srs computes it, on the threads of `pool` (none: the
// calling thread alone). Bit-identical for any pool.
std::vector<double> history_srs(std::span<const double> a, double fs, std::span<const double> fn, double zeta,
                                parallel::pool* pool);

// v rounded to `bits` significant bits (to the nearest, half away from 0);
// 0 and non-finite values as they are.
double round_bits(double v, int bits);

// Worst deviation of srs from target in dB, 20 log10(srs / target), the one
// furthest from 0 (its sign kept), and its index in `at`.
double worst_db(std::span<const double> srs, std::span<const double> target, std::size_t* at = nullptr);

// Absolute acceleration (G) of the oscillator of natural frequency fn (Hz)
// and damping ratio zeta (0 < zeta < 1), at rest at first, at time t (s)
// under the base acceleration of the wavelet w: the exact response of the
// continuous oscillator (see fit.cpp).
double wavelet_response(const wavelet& w, double fn, double zeta, double t);

// Limits of the shaker on the history's peaks, 0 for none: displacement (m),
// velocity (m/s), acceleration (G).
struct motion_limits {
    double displacement = 0;
    double velocity = 0;
    double acceleration = 0;
};

// The same response as wavelet_response, with everything that does not
// depend on the time computed once for the pair of oscillator and wavelet:
// per time two exponentials of the wavelet's frequencies, one of the
// oscillator's pole (within 1e-12 of the peak of wavelet_response).
struct response_terms {
    double delay = 0, span = 0, zw = 0, wd = 0;
    double lambda[2] = {0, 0};  // a and b, rad/s
    double re_forced[2] = {0, 0}, im_forced[2] = {0, 0};  // amp/2 (+-1) D (-2 zeta w i l - w^2)
    double re_free[2] = {0, 0}, im_free[2] = {0, 0};    // of e^(p1 u) and its conjugate, while the wavelet lasts
    double re_after[2] = {0, 0}, im_after[2] = {0, 0};  // of e^(p1 (u - U)) and its conjugate, after its end U
};
response_terms make_terms(const wavelet& w, double fn, double zeta);
double eval_terms(const response_terms& c, double t);

struct fit_options {
    double zeta = 0.05;       // damping ratio of the SRS
    double fs = 0;            // sample rate of the history (Hz)
    parallel::pool* pool = nullptr;  // for the filter bank (none: the calling thread);
                              // the result is the same for any pool
    int max_steps = 40;       // minimax steps, accepted or not
    double goal_db = 0.05;    // stop once every point is this close
    int peaks = 3;            // largest response peaks of each oscillator in a step
    double row_floor = 0.6;   // of those, the ones above this share of the largest
    int stall_steps = 4;      // stop when so many steps together
    double stall_db = 0.02;   // gained less than this (dB)
    motion_limits limits;     // the shaker's, after the free fit
    int minimise = 0;         // after the free fit: 0 nothing, 1 the peak acceleration, 2 velocity, 3 displacement
    double band_db = 1;       // the tolerance kept while limiting or minimising (+-dB)
    int motion_peaks = 8;     // largest peaks of a limited or minimised motion in a step
    bool warm = false;        // start from the amplitudes of ws, the free fit done
};

struct fit_result {
    std::vector<wavelet> ws;   // the layout with the fitted amplitudes
    std::vector<double> srs;   // its SRS on the grid (G), by the filter bank
    double worst_db = 0;       // worst deviation from the target (dB)
    int steps = 0;             // minimax steps taken
    int accepted = 0;          // of which accepted
    double outside_db = 0;     // with limits or a minimisation: dB of the SRS outside the band,
    double excess = 0;         // the largest excess over a limit (a share),
    double objective = 0;      // the minimised peak, or the worst deviation's size
};

// Fits the amplitudes of the wavelets ws (one per natural frequency fn, the
// amplitudes ignored) to the target SRS (G, above 0 at every point): a start
// from each wavelet's own gain, three ratio corrections, then minimax steps
// over the largest response peaks of each oscillator with a trust region,
// each kept only when it lowers the worst deviation. With limits or a
// minimisation, steps from that free fit on with the limits and the
// minimised peak as further rows (at their largest peaks), each kept when it
// is better in this order: the SRS within the band, the excess over the
// limits, the minimised peak (or the worst deviation).
fit_result fit_wavelets(std::vector<wavelet> ws, std::span<const double> fn, std::span<const double> target,
                        const fit_options& opt);

// Lays the wavelets over the grid fn and fits them to the target: the
// seed's first layout, and where its fit stays further than good_db from the
// target, the seed's next layouts (the same seed, the same sequence of
// layouts), up to `attempts`; the closest fit of them. With limits or a
// minimisation, the constrained steps from that fit on.
struct synthesis_options {
    layout_options layout;
    fit_options fit;
    int attempts = 4;
    double good_db = 0.4;
};
fit_result synthesise(std::span<const double> fn, std::span<const double> target, const synthesis_options& opt);

}  // namespace qv::shock
