// The 1/N-octave grid of natural frequencies and the SRS on it, the one home
// of both for every tool: the grid laid by repeated multiplication from its
// first frequency, and the SRS interpolated onto it on log-log axes.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qv {

// 1.0594630943592953 = 2^(1/12), the nearest double: the ratio of neighbouring
// natural frequencies on the twelfth-octave grid.
inline constexpr double grid_ratio = 1.0594630943592953;

namespace grid {

// Ratio of neighbouring natural frequencies at n points per octave (n >= 1):
// 2^(1/n), and for 12 exactly grid_ratio.
double octave_ratio(int n);

// Where a grid ends against its last frequency.
enum class grid_end {
    past_last,  // at the first point above it (one step at least): the oscillators bracket it
    at_last,    // at the last point not above it, within a relative slack
    exactly,    // at it: the points more than the slack below it, then it
};

// What stopped a grid short of its end: none, more than `cap` points, or a
// point beyond the largest double.
enum class grid_fault { none, too_many, not_finite };

struct octave_grid {
    std::vector<double> freq;  // Hz, ascending from the first frequency
    grid_fault fault = grid_fault::none;
};

// Natural frequencies (Hz) from `first`, each the one before times
// octave_ratio(n), rounded at each step (a point's bits are those of the
// repeated product, whatever the platform), ending at `last` (Hz) as `end`
// says; with at_last, a point within `slack` of last, relative, counts as not
// above it; with exactly, the grid's last point is `last` itself, after the
// points more than `slack` below it, relative (the last step is then shorter
// than the others, and longer by the slack at most). A grid that needs more than `cap` points stops after cap + 1 with
// too_many; one whose point past `last` overflows ends there with not_finite.
octave_grid lay_octave_grid(double first, double last, int n, grid_end end, std::size_t cap, double slack = 0);

// The first `count` points of the grid from `first` at n per octave, as
// lay_octave_grid lays them (a point may be infinite past the largest double).
std::vector<double> octave_points(double first, int n, std::size_t count);

// The SRS (f_ref ascending, a_ref) at the natural frequencies fn, on log-log
// axes: at fn[0] the first value a_ref[0]; in a segment f_ref[j] <= f <
// f_ref[j+1] the power law through its two points; at a point of the table its
// value; above the last point of the table the value at the natural frequency
// before, held. A zero next to a value above 0 gives 0 or a value that is not
// a finite number (no power law joins them): the caller refuses it.
std::vector<double> srs_on_grid(std::span<const double> fn, std::span<const double> f_ref,
                                std::span<const double> a_ref);

}  // namespace grid
}  // namespace qv
