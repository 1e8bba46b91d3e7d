// The dialogue's twelfth-octave analysis grid and the target SRS on it, on
// arrays. Each step returns false with the dialogue's message in `refusal`
// (the file, and the line where one point is at fault) for what it refuses.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace qv::spectrum {

// The SRS as read: natural frequencies (Hz), ascending and above 0, peak
// accelerations (G), the line of the file of each point, and the file's name
// as the messages give it.
struct srs_view {
    std::span<const double> freq;
    std::span<const double> accel;
    std::span<const long> line;
    const char* name = "";
};

// The grid and the target on it: the grid frequencies (Hz), the target SRS
// (G) at each, and the n-sigma peak factors at each (empty for three sigma).
struct grid_target {
    std::span<const double> freq;
    std::span<const double> target_srs;
    std::span<const double> nsigma{};
};

// Lays `freq` from the first frequency of `srs`, each point the one before
// times 2^(1/12), to the first point above its last frequency (one or more
// points). Refuses, before the grid is laid, an acceleration or a frequency
// outside the range that the synthesis computes in, naming its line; then a
// grid that would not fit `capacity` points or whose last point is not finite.
bool lay_analysis_grid(const srs_view& srs, std::vector<double>& freq, std::string& refusal);

// The SRS on the grid `freq`, on log-log axes, into `target_srs`; refuses a
// target without a defined value (a zero acceleration followed by one above 0).
bool target_on_grid(const srs_view& srs, std::span<const double> freq, std::vector<double>& target_srs,
                    std::string& refusal);

// Refuses a grid and target that cannot give a defined PSD with damping ratio
// dam (q = 1/(2 dam)) and, for n-sigma, duration dur (s): a target that is
// not a finite number of 0 or more, fewer than two neighbouring points above
// 0, a Miles estimate of the PSD beyond the range that the synthesis computes
// in, a grid so wide that the oscillators' response leaves the range of a
// double, or a peak factor that is not a finite number above 0.
bool check_target(const srs_view& srs, const grid_target& t, double dam, double q, double dur, std::string& refusal);

}  // namespace qv::spectrum
