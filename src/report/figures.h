// The figures of a report on arrays: the checks of the values the envelope
// and the printed report can hold, the overall GRMS, the fit of the VRS file
// in dB and the breakpoint envelope. Nothing here ends the process: a value
// out of reach is an error message "FILE:LINE: ..." for the caller.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "breakpoint_psd/breakpoint_psd.h"
#include "envelope/envelope.h"
#include "report/run_files.h"

namespace qv::report {

// False, with "NAME:LINE: ..." in `error`, for a row of the run's PSD outside
// the envelope's domain (envelope.h): a level above 0 but below
// envelope::least_level or above envelope::most_level, a frequency below
// envelope::least_level or above envelope::most_frequency.
bool check_psd_values(const column_file& psd, std::string& error);

// False, with "NAME:LINE: ..." in `error`, for a row of a breakpoint profile
// whose level is not above 0. Its slopes and figures in dB are finite for any
// levels above 0 (slope_db_per_octave: the quotient of two ascending doubles
// is never 1).
bool check_profile(const column_file& given, std::string& error);

// A figure in dB at a frequency (Hz).
struct db_at {
    double db, f;
};

// What the report prints of a run before its checks with the damping.
struct run_figures {
    double grms = 0;                  // overall level of the PSD (G), finite
    std::vector<db_at> fit;           // the VRS file over the SRS at grid points 1 to last, where both are above 0
    std::size_t fit_left_out = 0;     // grid points where either is 0
    breakpoint_psd envelope;  // at least 2 breakpoints, finite levels
    double envelope_grms = 0;         // G, finite
    double envelope_db = 0;           // envelope_grms over grms, dB, finite
};

// The figures of a run read and fitted to its grid (rebuild_grid, fits_grid):
// psd on grid points 0 to last, vrs likewise, srs on 1 to last; at most
// max_breakpoints (2 or more) in the envelope. False, with the message in
// `error`, for a PSD outside the envelope's domain (check_psd_values) or of no
// level above 0. The steps of quorvane-report before its checks with the
// damping and its simulated tests; every figure finite.
bool report_figures(const column_file& psd, const column_file& vrs, const column_file& srs,
                    const std::vector<double>& grid, int max_breakpoints, run_figures& out, std::string& error);

}  // namespace qv::report
