// The SRS file that quorvane-shock reads, as quorvane reads it. (Its results
// are written through the house's result writer, src/output/.)
#pragma once

#include <string>
#include <vector>

namespace qv::shock {

// Pairs of natural frequency (Hz) and peak acceleration (G) as quorvane reads
// them from an SRS file: numbers separated by any white space, the table
// ending at the first text that is not a number, a lone number at the end
// paired with the acceleration before it, a frequency of 0 read as 0.001 Hz,
// at most 10000 points. False with `error` (one line, naming the file) for a
// file that cannot be read, UTF-16 text, a first pair cut short by a comma,
// a negative or non-finite value, or no pair at all.
bool read_srs_file(const std::string& path, std::vector<double>& f, std::vector<double>& a, std::string& error);

}  // namespace qv::shock
