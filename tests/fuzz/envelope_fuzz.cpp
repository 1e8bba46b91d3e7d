// Fuzz target over quorvane-report's computations on a run's files: the
// input's bytes decode to a run (decode.h), a twelfth-octave grid of 2 to 120
// points from a first frequency anywhere in the double range, PSD, VRS and SRS
// values from 0 to the largest double, and at most K breakpoints (2 to 20).
// The run is written as quorvane writes psd.out, the VRS file and srs.int,
// and read back as the report reads them; what the readers refuse ends the
// case (the run_files target covers them). Then the report's figures
// (report_figures: the PSD's GRMS, the fit of the VRS file in dB, the
// envelope, its GRMS and its level against the PSD), which the report prints
// and writes. The properties:
//
//   a run the figures refuse is refused with one printable line that names
//   psd.out;
//   else every figure is finite, the PSD's GRMS above 0; the envelope has 2
//   to K breakpoints of finite frequencies above 0 that ascend, the first at
//   or below the grid's first point and the last at or above its last, of
//   finite levels above 0, each of 4 significant digits; it lies at or above
//   the PSD at every grid point, so its area on the grid is the PSD's or
//   more; its slopes are finite, its GRMS above 0.
//
// A broken property aborts, which the fuzzer reports like a crash.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "fuzz/decode.h"
#include "oscillator/oscillator.h"
#include "report/figures.h"
#include "report/run_files.h"

namespace {

using qv::fuzz::check;
using qv::fuzz::shown;

// A level of the run at each of n points: a shape in the plausible range
// (a level, a slope, a scatter), with points of 0 and hostile values here and
// there.
std::vector<double> levels(qv::fuzz::decoder& in, std::size_t n)
{
    const double base = in.positive(1e-6, 1e4);
    const double slope = (in.unit() - 0.5) * 0.2;  // decades a point
    const double scatter = in.unit() * 3;         // decades
    const int zeros = static_cast<int>(in.whole(0, 3));
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t kind = in.byte();
        if (kind < 16 * zeros) {
            v[i] = 0;
        } else if (kind >= 248) {
            v[i] = in.positive(1e-6, 1e4);
        } else {
            v[i] = base * std::pow(10.0, slope * static_cast<double>(i) + scatter * (in.unit() - 0.5));
        }
    }
    return v;
}

// A row as quorvane writes it: "\n %12.4g %12.4g" in psd.out and the VRS
// file, "  %10.5g \t %10.5g \n" in the trace.
void append_row(std::string& text, bool trace, double x, double y)
{
    char row[128];
    if (trace) {
        std::snprintf(row, sizeof row, "  %10.5g \t %10.5g \n", x, y);
    } else {
        std::snprintf(row, sizeof row, "\n %12.4g %12.4g", x, y);
    }
    text += row;
}

std::string breakpoint_rows(const qv::breakpoint_psd& bp)
{
    std::string text;
    for (std::size_t j = 0; j < bp.freq.size(); ++j) text += shown(bp.freq[j]) + " " + shown(bp.level[j]) + "\n";
    return text;
}

bool four_digits(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.4g", v);
    return std::strtod(text, nullptr) == v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace report = qv::report;
    namespace envelope = qv::envelope;
    qv::fuzz::decoder in(data, size);
    const auto n = static_cast<std::size_t>(in.whole(2, 120));
    const double f0 = in.positive(1, 1e3);
    const int max_breakpoints = static_cast<int>(in.whole(2, 20));
    const std::vector<double> psd = levels(in, n), vrs = levels(in, n), srs = levels(in, n);

    // The files as quorvane writes them.
    std::string psd_text, vrs_text, srs_text;
    double f = f0;
    for (std::size_t i = 0; i < n; ++i, f *= qv::grid_ratio) {
        append_row(psd_text, false, f, psd[i]);
        append_row(vrs_text, false, f, vrs[i]);
        if (i > 0) append_row(srs_text, true, f, srs[i]);
    }

    // Read back as the report reads them.
    report::column_file psd_file, vrs_file, srs_file;
    std::vector<double> grid;
    std::string error;
    if (!report::parse_columns(psd_text, "psd.out", 2, psd_file, error)) return 0;
    if (!report::find_grid(psd_file, grid, error)) return 0;
    if (!report::parse_columns(vrs_text, "three_sigma_vrs.out", 2, vrs_file, error)) return 0;
    if (!report::fits_grid(vrs_file, grid, 0, error)) return 0;
    if (!report::parse_columns(srs_text, "srs.int", 1, srs_file, error)) return 0;
    if (!report::fits_grid(srs_file, grid, 1, error)) return 0;
    const std::vector<double>& level = psd_file.y;

    // The report's figures, in-process: refused with a message of the run's
    // PSD, or every figure finite.
    report::run_figures fig;
    if (!report::report_figures(psd_file, vrs_file, srs_file, grid, max_breakpoints, fig, error)) {
        check(error.rfind("psd.out:", 0) == 0, "the refusal does not name psd.out", error);
        for (char c : error) {
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "the refusal is not one printable line", error);
        }
        return 0;
    }
    const qv::breakpoint_psd& bp = fig.envelope;
    const double grms = fig.grms;
    const std::string case_text = "grid of " + std::to_string(grid.size()) + " points from " + shown(grid[0]) +
                                  " Hz, PSD GRMS " + shown(grms) + ", at most " + std::to_string(max_breakpoints) +
                                  " breakpoints; the envelope:\n" + breakpoint_rows(bp);
    check(std::isfinite(grms) && grms > 0, "the PSD's GRMS is not finite and above 0", case_text);
    for (const report::db_at& d : fig.fit) {
        check(std::isfinite(d.db) && std::isfinite(d.f), "the fit of the VRS file is not finite", case_text);
    }
    check(fig.fit.size() + fig.fit_left_out + 1 == grid.size(), "the fit has not one figure per grid point",
          case_text);
    const std::size_t m = bp.freq.size();
    check(m == bp.level.size() && m >= 2 && m <= static_cast<std::size_t>(max_breakpoints),
          "the envelope has not 2 to K breakpoints", case_text);
    for (std::size_t j = 0; j < m; ++j) {
        check(std::isfinite(bp.freq[j]) && bp.freq[j] > 0 && std::isfinite(bp.level[j]) && bp.level[j] > 0,
              "a breakpoint is not a finite frequency and level above 0", case_text);
        check(j == 0 || bp.freq[j] > bp.freq[j - 1], "the breakpoints do not ascend", case_text);
        check(four_digits(bp.freq[j]) && four_digits(bp.level[j]), "a breakpoint is not of 4 significant digits",
              case_text);
    }
    check(bp.freq.front() <= grid.front() && bp.freq.back() >= grid.back(),
          "the envelope does not span the grid", case_text);

    // At or above the PSD at every grid point (within the rounding of the
    // power law through two breakpoints).
    std::vector<double> on_grid(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        on_grid[i] = qv::breakpoint_level(bp, grid[i]);
        check(std::isfinite(on_grid[i]) && on_grid[i] >= level[i] * (1 - 1e-9),
              "the envelope lies below the PSD",
              case_text + "at " + shown(grid[i]) + " Hz: " + shown(on_grid[i]) + " below " + shown(level[i]));
    }
    check(qv::psd_grms(grid.data(), on_grid.data(), grid.size()) >= grms * (1 - 1e-9),
          "the envelope's area on the grid is below the PSD's", case_text);

    // What the report prints of it.
    for (std::size_t j = 1; j < m; ++j) {
        const double slope = qv::slope_db_per_octave(bp.freq[j - 1], bp.level[j - 1], bp.freq[j], bp.level[j]);
        check(std::isfinite(slope), "a slope of the envelope is not finite", case_text);
    }
    check(std::isfinite(fig.envelope_grms) && fig.envelope_grms > 0, "the envelope's GRMS is not finite and above 0",
          case_text + "GRMS " + shown(fig.envelope_grms));
    check(std::isfinite(fig.envelope_db), "the envelope's level against the PSD is not finite",
          case_text + "GRMS " + shown(fig.envelope_grms));
    return 0;
}
