// What quorvane-shock tells of its history: how closely its SRS meets the
// target, its peaks, its state at the end, its durations; and its plot.
#pragma once

#include <cstdio>

#include <cstddef>
#include <string>
#include <vector>

#include "parallel/pool.h"
#include "shock/wavelet.h"

namespace qv::shock {

// The history as written: times (s), accelerations (G), velocities (m/s),
// displacements (m), and the sample rate that its time column gives.
struct history {
    std::vector<double> t, a, v, d;
    double fs = 0;
};

// Peak (largest magnitude) and peak-to-peak (largest less smallest) of a column.
struct extent {
    double peak = 0;
    double peak_to_peak = 0;
};
extent extent_of(const std::vector<double>& x);

// Effective duration (s): the shortest span of samples holding every |x|
// above peak / 3; 0 for a history of zeros.
double effective_duration(const std::vector<double>& x, double fs);

struct shock_report {
    double worst_db = 0;          // on the synthesis grid
    std::size_t worst_at = 0;
    std::size_t check_points = 0; // twelfth-octave points of the check
    std::size_t within_tight = 0; // of which within -1.5/+3 dB
    bool all_within_wide = false; // all within -3/+6 dB
    double worst_check_db = 0;
    std::size_t worst_check_at = 0;
    std::vector<double> check_fn;
    extent a, v, d;
    double v_end = 0, d_end = 0;
    double duration = 0, te = 0;
    int fit_steps = 0;
};

// The report's numbers from the history h, its SRS srs on the grid fn
// against target, and the twelfth-octave check: on fn itself at 12 points an
// octave, else on the twelfth-octave grid over the SRS points (f_ref, a_ref),
// its SRS computed by the filter bank with zeta on the threads of pool.
shock_report make_report(const history& h, const std::vector<double>& fn, const std::vector<double>& target,
                         const std::vector<double>& srs, int octave, double zeta, parallel::pool* pool,
                         const std::vector<double>& f_ref, const std::vector<double>& a_ref);

// A shaker limit against the history: the quantity's name and unit, the
// limit and the peak (in the unit shown), and when the peak comes (s).
struct limit_status {
    const char* name;      // "displacement", "velocity", "acceleration"
    const char* unit;      // "mm", "m/s", "G"
    double limit = 0;
    double peak = 0;
    double at = 0;
};

// The limits given (above 0; displacement in m, velocity in m/s,
// acceleration in G) against the history's peaks.
std::vector<limit_status> check_limits(const history& h, double displacement, double velocity, double acceleration);

// How far `peak` exceeds `limit` (both above 0): "by 37 %" up to a hundred times
// the limit, then "by a factor of 3.2e+297" (or "beyond 1e308").
std::string excess_text(double peak, double limit);

// Half-cycles of the lowest wavelet of a layout.
int ws_low(const std::vector<wavelet>& ws);

// One line: how far the history falls short of the limit l and where, and
// what would help (more half-cycles than n_low, or a duration above
// `duration` where one was given, a higher lowest frequency,
// minimising the quantity unless it is minimised already: `minimised` as
// fit_options::minimise numbers them).
std::string describe_shortfall(const limit_status& l, double worst_db, double band_db, int n_low, int minimised,
                               double duration);

// The report on standard output; with band_db above 0 the band kept under
// limits or a minimisation.
void print_report(const shock_report& r, const std::string& srs_file, const std::vector<double>& fn, double q,
                  double fs, const std::vector<wavelet>& ws, const std::vector<std::string>& written,
                  const std::vector<limit_status>& limits, double band_db);

// The plot into the file `path` (named `final_name` in messages): the target,
// its -1.5/+3 dB band and the achieved SRS; acceleration, velocity and
// displacement against time. False with `error` when it cannot be written.
void write_plot(std::FILE* file, const history& h, const std::vector<double>& fn, const std::vector<double>& target,
                const std::vector<double>& srs, double q);

}  // namespace qv::shock
