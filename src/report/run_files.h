// The files of a quorvane run, read back: "psd.out", the VRS file and "srs.int".
//
// All three hold two columns of numbers per line: "psd.out" and the VRS file
// rows "\n %12.4g %12.4g" for grid points 0 to last (4 significant digits),
// "srs.int" rows "  %10.5g \t %10.5g \n" for grid points 1 to last.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::report {

// One two-column file as read: x ascending above 0, y 0 or more, all finite.
struct column_file {
    std::string name;        // the path as the messages show it
    std::vector<double> x;   // first column (Hz)
    std::vector<double> y;   // second column (G^2/Hz or G)
    std::vector<long> line;  // line number of each row, from 1
};

// Reads a two-column file; blank lines are skipped. Ends the report with the
// file's name and line for a missing file, a line that is not two numbers, a
// value that is not finite, a frequency not above 0 or not above the one
// before, a negative value, or fewer than `min_rows` rows.
column_file read_columns(const std::filesystem::path& path, std::size_t min_rows);

// 1.0e-3 = two half-units of the 4th significant digit (each at most 5e-4 of
// the value): the rounding of a printed grid frequency plus that of the first
// frequency from which the grid is rebuilt.
inline constexpr double grid_tolerance = 1.0e-3;

// The analysis grid of the run, rebuilt as quorvane lays it: the first
// frequency of `psd`, each next one times 2^(1/12). Ends the report when a row
// of `psd` is not within grid_tolerance of its grid point.
std::vector<double> rebuild_grid(const column_file& psd);

// Ends the report unless `file` holds one row per grid point from index
// `first` to the end of `grid`, each within grid_tolerance of its grid point.
void check_grid(const column_file& file, const std::vector<double>& grid, std::size_t first);

// The VRS file in `dir`: "three_sigma_vrs.out" or "n_sigma_vrs.out", the newer
// when both exist (then `note` says which was taken); ends the report when
// neither exists.
std::filesystem::path find_vrs_file(const std::filesystem::path& dir, std::string& note);

}  // namespace qv::report
