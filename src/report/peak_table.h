// The report's table of simulated tests, simulated_peaks.out: per natural
// frequency the SRS, the method's VRS and the distribution of the largest
// peak that the simulation room (src/simulate) gives.
#pragma once

#include <string>
#include <vector>

#include "simulate/simulate.h"

namespace qv::report {

// One row of simulated_peaks.out.
struct peak_row {
    double fn;         // Hz
    double srs;        // G
    double vrs;        // G, the method's VRS of the simulated profile
    double median;     // G
    double q10;        // G
    double q90;        // G
    double fraction;   // of the tests whose largest peak is at or above the SRS
    double davenport;  // G, expected largest peak
};

// The table: per natural frequency fn[i] the SRS srs[i], the VRS vrs[i], the
// statistics of peaks (as from simulate::simulate_tests) and Davenport's peak.
std::vector<peak_row> peak_table(const std::vector<double>& fn, const std::vector<double>& srs,
                                 const std::vector<double>& vrs, const std::vector<double>& peaks,
                                 const breakpoint_psd& p, double zeta, double duration);

// Header line of the table file.
inline constexpr const char* peak_table_header =
    "# fn_hz srs_g vrs_g median_peak_g q10_peak_g q90_peak_g fraction_reaching_srs davenport_peak_g";

// The text of the table file: the header line, then one row per natural
// frequency, " %12.6g" per column. Needs finite values.
std::string peak_table_text(const std::vector<peak_row>& rows);

}  // namespace qv::report
