// What quorvane-srs writes: the natural frequencies of the spectrum, the rows
// of an SRS file that quorvane reads as it stands, and the file names of the
// channels.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "oscillator/oscillator.h"
#include "response/response.h"

namespace qv::srs {

// 10 Hz: the lowest natural frequency by default, the usual lower end of a
// pyroshock or drop SRS.
inline constexpr double default_fmin_hz = 10;

// 10240 Hz = 10 Hz times 2^10: the highest natural frequency by default where
// the record describes it, ten octaves above default_fmin_hz (121 points on
// the twelfth-octave grid), the usual upper end of a pyroshock SRS.
inline constexpr double default_fmax_hz = 10240;

// The most natural frequencies of one spectrum: qv::capacity, as many points
// as quorvane reads from an SRS file.
inline constexpr std::size_t max_natural_frequencies = capacity;

// How far, relative, a natural frequency may lie above fs/2.5:
// response::rate_slack.
using response::rate_slack;

// Highest natural frequency (Hz) that a record sampled at fs (Hz) describes,
// with rate_slack: max_natural_frequency(fs) (1 + rate_slack).
double highest_natural_frequency(double fs);

// Default highest natural frequency (Hz) of a record sampled at fs (Hz): the
// smaller of default_fmax_hz and highest_natural_frequency(fs).
double default_fmax(double fs);

// Default lowest natural frequency (Hz) below the highest, fmax (Hz):
// default_fmin_hz, or four octaves below fmax where that is lower.
double default_fmin(double fmax);

// Ratio of neighbouring natural frequencies at `octave` points per octave:
// 2^(1/octave), and for 12 exactly quorvane's grid_ratio.
double octave_ratio(int octave);

// Natural frequencies (Hz) from fmin, each the one before times
// octave_ratio(octave), up to the last not above fmax (a point within 1e-9 of
// fmax, relative, counts as not above it: an fmax typed as a grid point is
// on the grid, whatever the rounding of the products). As quorvane lays its
// grid from the first frequency of an SRS file, the points are its points.
// Stops after max_natural_frequencies + 1 points.
std::vector<double> natural_frequencies(double fmin, double fmax, int octave);

// Which peak of the response goes into the file.
enum class peak_kind { positive, negative, maximax, all };

// Rows "f peak\n" (the frequency in the fewest digits that give back its
// double, so that quorvane's grid meets it exactly; the peak with 7
// significant digits), or with peak_kind::all "f positive negative
// maximax\n". Needs every value finite.
std::string srs_rows(std::span<const double> fn, std::span<const response::peak_pair> peaks, peak_kind kind);

// The file name of channel `index` (from 1) with the header name `name`: the
// name made safe (output::safe_name), or "channel_<index>" when nothing is
// left, then "_srs.txt".
std::string channel_file_name(const std::string& name, std::size_t index);

// The file names of the channels with the header names `names`, one for each:
// channel_file_name, made unique without regard to case (output::unique_names).
std::vector<std::string> channel_file_names(const std::vector<std::string>& names);

}  // namespace qv::srs
