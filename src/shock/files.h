// The files of quorvane-shock: the SRS file it reads and the files it writes,
// all or none. Kept in this one file pair so that the tool can move onto the
// house's shared reader and result writer whole.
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

// A file written under a temporary name beside its final name, renamed into
// place once every file of the run is written.
struct pending_file {
    std::string final_name;
    std::string temp_name;
};

// Writes `text` (text mode) to a new temporary file beside `final_name`; false
// with `error` ("name: reason") when it cannot (nothing is then left).
bool write_pending(const std::string& final_name, const std::string& text, pending_file& pending, std::string& error);

// A temporary name beside `final_name` for a file that another writer fills
// (the plot).
std::string temp_name_beside(const std::string& final_name);

// Gives every pending file its final name; false with `error` at the first
// that cannot be renamed (the temporary files left are removed).
bool commit_pending(std::vector<pending_file>& files, std::string& error);

// Removes the temporary files.
void discard_pending(std::vector<pending_file>& files);

}  // namespace qv::shock
