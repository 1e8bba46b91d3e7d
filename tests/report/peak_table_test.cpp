// The report's table of simulated tests: its text, and its numbers from the
// simulation room held against a table that quorvane-report wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "report/peak_table.h"
#include "report/run_files.h"
#include "simulate/simulate.h"
#include "support.h"

namespace qv::test {
namespace {

TEST(simulate_file, the_table_has_a_header_and_eight_columns)
{
    const std::vector<report::peak_row> rows = {{105.9, 53.69, 54.29, 60.1, 54.4, 65.1, 1, 63.8},
                                                {112.2, 57.64, 57.34, 59.8, 56.5, 68.8, 0.75, 67.0}};
    EXPECT_EQ(report::peak_table_text(rows),
              "# fn_hz srs_g vrs_g median_peak_g q10_peak_g q90_peak_g fraction_reaching_srs davenport_peak_g\n"
              "        105.9        53.69        54.29         60.1         54.4         65.1            1         63.8\n"
              "        112.2        57.64        57.34         59.8         56.5         68.8         0.75           67\n");
}

TEST(simulate_file, the_room_gives_the_table_the_report_wrote)
{
    // tests/report/simulated/example_seed7_6x2s.out: simulated_peaks.out as
    // quorvane-report wrote it, in the example's folder, with --q 10
    // --simulate 6 --duration 2 --seed 7 (25600 samples a second), when the
    // simulation was still a part of the report. A golden record of the
    // program's own output: it guards against change, nothing more. The same
    // PSD, grid, record and seed through the simulation room give every
    // column of the simulation (fn, median, 10 %, 90 %, fraction reaching the
    // SRS, Davenport's peak) to the 6 digits written.
    const std::string example = QUORVANE_SOURCE_DIR "/tests/report/example";
    const report::column_file psd = report::read_columns(example + "/psd.out", 2);
    const report::column_file srs = report::read_columns(example + "/srs.int", 1);
    const std::vector<double> grid = report::rebuild_grid(psd);
    const std::vector<double> fn(grid.begin() + 1, grid.end());
    const double zeta = 0.05, duration = 2;
    const breakpoint_psd p{grid, psd.y};
    const simulate::record_plan plan = simulate::plan_record(duration, fn.front(), grid.back(), zeta);
    ASSERT_EQ(plan.fs, 25600);
    simulate::simulation_options so;
    so.tests = 6;
    so.duration = duration;
    so.seed = 7;
    so.zeta = zeta;
    qv::parallel::pool pool(2);
    so.pool = &pool;
    const simulate::simulation_result sim = simulate::simulate_tests(p, plan, fn, so, nullptr);
    const std::vector<simulate::peak_distribution> rows =
        simulate::peak_distributions(fn, srs.y, sim.peaks, p, zeta, duration);

    std::istringstream recorded(read_file(QUORVANE_SOURCE_DIR "/tests/report/simulated/example_seed7_6x2s.out"));
    std::string line;
    std::getline(recorded, line);  // the header
    std::size_t i = 0;
    char mine[128];
    for (; std::getline(recorded, line); ++i) {
        ASSERT_LT(i, rows.size());
        std::istringstream columns(line);
        std::string c[8];
        for (std::string& word : c) columns >> word;
        const simulate::peak_distribution& r = rows[i];
        std::snprintf(mine, sizeof mine, "%.6g %.6g %.6g %.6g %.6g %.6g", r.fn, r.median, r.q10, r.q90, r.fraction,
                      r.davenport);
        EXPECT_EQ(mine, c[0] + " " + c[3] + " " + c[4] + " " + c[5] + " " + c[6] + " " + c[7]) << "row " << i + 1;
    }
    EXPECT_EQ(i, rows.size());
}

}  // namespace
}  // namespace qv::test
