// Every figure in dB is taken by logarithms (envelope::amplitude_db,
// slope_db_per_octave), so that values of any size above 0 give finite
// figures; what could still leave the range of a double (the envelope's
// levels) is refused before the work, with the row that would.
#include "report/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv::report {

namespace {

std::string row_message(const column_file& f, std::size_t j, const char* what)
{
    char text[640];
    std::snprintf(text, sizeof text, "%s:%ld: %s", f.name.c_str(), f.line[j], what);
    return text;
}

}  // namespace

bool check_psd_values(const column_file& psd, std::string& error)
{
    using envelope::least_level;
    using envelope::most_frequency;
    using envelope::most_level;
    // Values shown to the 4 digits of the file's rows, as the file has them.
    char what[512];
    for (std::size_t j = 0; j < psd.x.size(); ++j) {
        const double f = psd.x[j], p = psd.y[j];
        if (p > 0 && p < least_level) {
            std::snprintf(what, sizeof what,
                          "the PSD value %.4g G^2/Hz is below %.4g, the least that rows of 4 digits hold: scale the"
                          " SRS up (the PSD grows as its square) and run quorvane again", p, least_level);
        } else if (p > most_level) {
            std::snprintf(what, sizeof what,
                          "the PSD value %.4g G^2/Hz is above %g, the most whose breakpoint envelope stays within the"
                          " range of a double: scale the SRS down (the PSD falls as its square) and run quorvane"
                          " again", p, most_level);
        } else if (f < least_level || f > most_frequency) {
            std::snprintf(what, sizeof what,
                          "the frequency %.4g Hz is outside %.4g to %.4g Hz, where breakpoint rows of 4 digits can"
                          " be written: give the SRS in a unit of frequency that brings it within", f, least_level,
                          most_frequency);
        } else {
            continue;
        }
        error = row_message(psd, j, what);
        return false;
    }
    return true;
}

bool check_profile(const column_file& given, std::string& error)
{
    char what[512];
    for (std::size_t j = 0; j < given.x.size(); ++j) {
        if (!(given.y[j] > 0)) {
            std::snprintf(what, sizeof what,
                          "the level %g G^2/Hz is not above 0: a breakpoint profile needs a level at every"
                          " breakpoint", given.y[j]);
            error = row_message(given, j, what);
            return false;
        }
    }
    return true;
}

bool report_figures(const column_file& psd, const column_file& vrs, const column_file& srs,
                    const std::vector<double>& grid, int max_breakpoints, run_figures& out, std::string& error)
{
    if (!check_psd_values(psd, error)) return false;
    const std::size_t n = grid.size();
    const auto highest = std::max_element(psd.y.begin(), psd.y.end());
    if (highest == psd.y.end() || !(*highest > 0)) {
        error = psd.name + ": every PSD value is 0: there is no level to report";
        return false;
    }
    out.grms = psd_grms(grid.data(), psd.y.data(), n);
    if (!(out.grms > 0)) {
        // On log-log axes a segment to a level of 0 is 0 throughout: levels
        // that lie between zeros carry no area.
        char what[512];
        std::snprintf(what, sizeof what,
                      "the PSD has no area: its levels above 0 (the highest %g G^2/Hz here) lie between levels of"
                      " 0, and a segment to 0 is 0 throughout on log-log axes, so the overall level is 0 GRMS;"
                      " give an SRS above 0 around this frequency and run quorvane again", *highest);
        error = row_message(psd, static_cast<std::size_t>(highest - psd.y.begin()), what);
        return false;
    }
    out.fit.clear();
    out.fit_left_out = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const double target = srs.y[i - 1], got = vrs.y[i];
        if (!(target > 0 && got > 0)) {
            ++out.fit_left_out;
            continue;
        }
        out.fit.push_back({envelope::amplitude_db(got, target), grid[i]});
    }
    out.envelope = envelope::psd_envelope(grid, psd.y, max_breakpoints);
    if (out.envelope.freq.size() < 2) {
        // The grid may reach past the last row by its rounding; the envelope's
        // levels past the highest value: either leaves the range of a double.
        const std::size_t j = static_cast<std::size_t>(highest - psd.y.begin());
        char what[512];
        std::snprintf(what, sizeof what,
                      "the breakpoint envelope of the PSD (highest %g G^2/Hz here, grid to %g Hz) exceeds the range"
                      " of a double: scale the SRS down and run quorvane again", *highest, grid.back());
        error = row_message(psd, j, what);
        return false;
    }
    const breakpoint_psd& bp = out.envelope;
    out.envelope_grms = psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size());
    out.envelope_db = envelope::amplitude_db(out.envelope_grms, out.grms);
    return true;
}

}  // namespace qv::report
