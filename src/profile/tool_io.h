// The command line (on the house's command-line room, src/cli), the SRS file
// and the writing of quorvane-profile: the writing and the SRS reader kept
// apart from the tool's steps, to be replaced by the house's result writer
// (src/output) and SRS reader when they land. Messages and exits through
// src/cli: cli::usage_fail (status 2) and cli::file_fail (status 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace qv::profile {

struct tool_options {
    std::string srs_file;
    double dam = 0.05;             // damping ratio (Q 10)
    double duration = 0;           // s, required
    double reach = 0.5;            // P
    int breakpoints = 6;           // K
    double max_slope = 24;         // dB/oct
    double band_min = 0, band_max = 0;  // 0: the grid's
    std::string output = "breakpoint_psd.out";
    std::string plot;              // empty: no plot
    int simulate = 0;              // K simulated tests; 0 = none
    std::uint64_t seed = 1;
    int threads = 0;               // 0 = one per processor
};

// Reads the command line; --help and --version print and end the tool.
tool_options parse_command_line(int argc, char** argv);

// An SRS file: pairs of natural frequency (Hz) and peak acceleration (G), one
// pair a line, frequencies ascending above 0, accelerations above 0.
struct srs_table {
    std::vector<double> freq, accel;
    std::vector<long> line;  // of the file, per point
};

// Reads the SRS file, ending the tool with the file and line of a fault.
srs_table read_srs(const std::string& path);

// Ends the tool unless every path can be written (output::check_target: not
// a folder, its folder exists and takes a new file), and none is the SRS file
// itself. The files are written through the result writer (output::file_set).
void check_targets(const std::vector<std::string>& paths, const std::string& srs_file);

}  // namespace qv::profile
