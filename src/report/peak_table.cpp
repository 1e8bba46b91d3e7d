/*
 * Joins the caller's SRS and VRS columns with the simulated peak statistics into rows, then prints
 * such rows as text; the two steps share only the row type.
 */
#include "report/peak_table.h"

#include <cstdio>

namespace qv::report {

std::vector<peak_row> peak_table(const std::vector<double>& fn, const std::vector<double>& srs,
                                 const std::vector<double>& vrs, const std::vector<double>& peaks,
                                 const breakpoint_psd& p, double zeta, double duration)
{
    const std::vector<simulate::peak_distribution> d = simulate::peak_distributions(fn, srs, peaks, p, zeta, duration);
    std::vector<peak_row> rows(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        // srs and vrs are read at the distribution's index, so both need at least d.size()
        // entries.
        rows[i] = {d[i].fn, srs[i], vrs[i], d[i].median, d[i].q10, d[i].q90, d[i].fraction, d[i].davenport};
    }
    return rows;
}

std::string peak_table_text(const std::vector<peak_row>& rows)
{
    std::string text = std::string(peak_table_header) + "\n";
    // A finite value prints in at most 13 characters after its blank: eight columns and the
    // newline make 113.
    char row[256];
    for (const peak_row& r : rows) {
        std::snprintf(row, sizeof row, " %12.6g %12.6g %12.6g %12.6g %12.6g %12.6g %12.6g %12.6g\n", r.fn, r.srs, r.vrs,
                      r.median, r.q10, r.q90, r.fraction, r.davenport);
        text += row;
    }
    return text;
}

}  // namespace qv::report
