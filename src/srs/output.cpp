// The natural frequencies are the grid's room's (octave_grid/), rounded at each
// step as quorvane rounds them when it lays its grid from the first frequency
// of an SRS file: an SRS written here and quorvane's "srs.int" share their
// frequencies. The grid ends at fmax, the user's choice: its last point is
// the last not above it.
#include "srs/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "octave_grid/octave_grid.h"
#include "oscillator/oscillator.h"
#include "output/output.h"

namespace qv::srs {

double highest_natural_frequency(double fs) { return response::max_natural_frequency(fs) * (1 + rate_slack); }

double default_fmax(double fs) { return std::min(default_fmax_hz, highest_natural_frequency(fs)); }

double default_fmin(double fmax) { return std::min(default_fmin_hz, fmax / 16); }

double octave_ratio(int octave) { return grid::octave_ratio(octave); }

std::vector<double> natural_frequencies(double fmin, double fmax, int octave)
{
    return grid::lay_octave_grid(fmin, fmax, octave, grid::grid_end::at_last, max_natural_frequencies, 1e-9).freq;
}

std::string srs_rows(std::span<const double> fn, std::span<const response::peak_pair> peaks, peak_kind kind)
{
    std::string text;
    char row[128];
    for (std::size_t i = 0; i < fn.size() && i < peaks.size(); ++i) {
        const response::peak_pair& p = peaks[i];
        // The frequency in the fewest digits that give back its double.
        const auto [end, ec] = std::to_chars(row, row + 32, fn[i]);
        text.append(row, ec == std::errc() ? end : row);
        switch (kind) {
            case peak_kind::positive: std::snprintf(row, sizeof row, " %.7g\n", p.pos); break;
            case peak_kind::negative: std::snprintf(row, sizeof row, " %.7g\n", p.neg); break;
            case peak_kind::maximax: std::snprintf(row, sizeof row, " %.7g\n", p.maximax()); break;
            case peak_kind::all: std::snprintf(row, sizeof row, " %.7g %.7g %.7g\n", p.pos, p.neg, p.maximax()); break;
        }
        text += row;
    }
    return text;
}

std::string channel_file_name(const std::string& name, std::size_t index)
{
    const std::string safe = output::safe_name(name);
    return (safe.empty() ? "channel_" + std::to_string(index) : safe) + "_srs.txt";
}

std::vector<std::string> channel_file_names(const std::vector<std::string>& names)
{
    std::vector<std::string> stems;
    for (std::size_t c = 0; c < names.size(); ++c) {
        const std::string name = channel_file_name(names[c], c + 1);
        stems.push_back(name.substr(0, name.size() - 8));  // without "_srs.txt"
    }
    return output::unique_names(stems, "_srs.txt");
}

}  // namespace qv::srs
