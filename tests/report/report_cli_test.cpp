// quorvane-report as a user runs it: on the files of real quorvane runs, with
// its options, exit statuses and messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "oscillator/oscillator.h"
#include "report/report_support.h"
#include "cli/damping_cases.h"
#include "support.h"

namespace qv::test {
namespace {

tool_result run_report(const scratch_dir& cwd, const std::string& args) { return run_tool(QUORVANE_REPORT_EXE, cwd, args); }

const std::string pyroshock = QUORVANE_SOURCE_DIR "/examples/pyroshock.txt";

// A folder with the files of a three-sigma run on the example SRS, Q = 10.
class report_run : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run_quorvane(dir, pyroshock + "\n1\n2\n10\n").status, 0);
    }
    scratch_dir dir;
};

// Rows of a two-column file of the run, read by the test's own loop.
std::vector<profile_point> rows_of(const std::filesystem::path& path)
{
    std::vector<profile_point> rows;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return rows;
    for (double f, p; std::fscanf(file, "%lf %lf", &f, &p) == 2;) rows.push_back({f, p});
    std::fclose(file);
    return rows;
}

// The number after `key` on the line of `text` that holds it.
double number_after(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find(key);
    return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + key.size(), nullptr);
}

TEST_F(report_run, reports_the_run_and_writes_a_covering_envelope)
{
    const auto before = read_file(dir / "psd.out") + read_file(dir / "three_sigma_vrs.out") + read_file(dir / "srs.int");
    const tool_result r = run_report(dir, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "psd.out") + read_file(dir / "three_sigma_vrs.out") + read_file(dir / "srs.int"), before)
        << "the run's files must stay as quorvane wrote them";
    EXPECT_NE(r.out.find("quorvane-report 1.2: psd.out, three_sigma_vrs.out, srs.int\n"
                         "Grid: 81 points, twelfth octave, 100 Hz to 1.016e+04 Hz\n"),
              std::string::npos)
        << r.out;

    // GRMS of psd.out as written, by the closed form of each log-log segment
    // over the grid rebuilt from 100 Hz; printed to 4 digits, so within half a
    // unit of the 4th digit (5e-4 relative) plus the rounding of the file's
    // frequencies that the program does not use (a few 1e-4: 1e-3 in all).
    const std::vector<profile_point> psd = rows_of(dir / "psd.out");
    ASSERT_EQ(psd.size(), 81u);
    std::vector<profile_point> on_grid;
    const std::vector<double> grid = grid_from(100, psd.size());
    for (std::size_t i = 0; i < psd.size(); ++i) on_grid.push_back({grid[i], psd[i].p});
    const double grms = std::sqrt(profile_area(on_grid));
    EXPECT_NEAR(number_after(r.out, "PSD overall level: ") / grms, 1.0, 1e-3) << r.out;

    // The fit: 20 log10(VRS / SRS) over grid points 1 to last, from the files
    // by the test's own loop; printed with 2 decimals, so within 0.005 dB.
    const std::vector<profile_point> vrs = rows_of(dir / "three_sigma_vrs.out");
    const std::vector<profile_point> srs = rows_of(dir / "srs.int");
    ASSERT_EQ(vrs.size(), 81u);
    ASSERT_EQ(srs.size(), 80u);
    double high = -HUGE_VAL, low = HUGE_VAL, f_high = 0, f_low = 0;
    for (std::size_t i = 1; i < vrs.size(); ++i) {
        const double db = 20 * std::log10(vrs[i].p / srs[i - 1].p);
        if (db > high) { high = db; f_high = vrs[i].f; }
        if (db < low) { low = db; f_low = vrs[i].f; }
    }
    EXPECT_NEAR(number_after(r.out, "  highest "), high, 0.005) << r.out;
    EXPECT_NEAR(number_after(r.out, "  lowest  "), low, 0.005) << r.out;
    char where[64];
    std::snprintf(where, sizeof where, " dB at %.4g Hz\n", f_high);
    EXPECT_NE(r.out.find(where, r.out.find("  highest ")), std::string::npos) << where;
    std::snprintf(where, sizeof where, " dB at %.4g Hz\n", f_low);
    EXPECT_NE(r.out.find(where, r.out.find("  lowest  ")), std::string::npos) << where;

    // The envelope file: "\n %12.4g %12.4g" rows, at most 6, covering psd.out.
    const std::string text = read_file(dir / "psd_breakpoints.out");
    ASSERT_EQ(text.substr(0, 1), "\n");
    EXPECT_NE(text.back(), '\n');
    const std::vector<profile_point> bp = rows_of(dir / "psd_breakpoints.out");
    ASSERT_GE(bp.size(), 2u);
    ASSERT_LE(bp.size(), 6u);
    EXPECT_NE(r.out.find("Breakpoint envelope, " + std::to_string(bp.size()) + " breakpoints (at most 6):"),
              std::string::npos);
    EXPECT_LE(bp.front().f, grid.front());
    EXPECT_GE(bp.back().f, grid.back() * (1 - 5e-4));  // the file's last frequency is rounded, 5e-4 at most
    for (std::size_t i = 0; i < psd.size(); ++i) {
        EXPECT_GE(profile_level(bp, grid[i]), psd[i].p) << "envelope below psd.out at " << grid[i] << " Hz";
    }
    // Its GRMS by the closed form, printed to 4 digits: within 5e-4 relative.
    EXPECT_NEAR(number_after(r.out, "  overall level ") / std::sqrt(profile_area(bp)), 1.0, 5e-4) << r.out;

    // The plot: well-formed, two panels, only finite numbers.
    const std::string svg = read_file(dir / "report.svg");
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_NE(svg.find(">VRS of the PSD against the SRS<"), std::string::npos);
    EXPECT_NE(svg.find(">PSD and its breakpoint envelope<"), std::string::npos);
    EXPECT_NE(r.out.find("Written: psd_breakpoints.out, report.svg\n"), std::string::npos) << r.out;
}

TEST_F(report_run, checks_the_envelope_vrs_against_the_srs)
{
    const tool_result r = run_report(dir, "--q 10 --breakpoints 8 --no-plot");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "report.svg"));
    // The envelope lies on or above the PSD and the transmissibility is
    // positive, so its VRS is at least the PSD's, which the run drove to the
    // SRS: the least margin is no lower than the VRS file's lowest deviation,
    // less 0.2 dB for the last correction of the PSD (made after the VRS file's
    // VRS, at most 1.2 times its 0.1 dB misfit) and the 4-digit rounding.
    const double fit_low = number_after(r.out, "  lowest  ");
    // The least margin is the first number on the line after the summary line.
    const std::string header = "VRS of the envelope against the SRS (Q = 10, three-sigma):\n";
    const std::size_t summary = r.out.find(header);
    ASSERT_NE(summary, std::string::npos) << r.out;
    const std::size_t first = r.out.find('\n', summary + header.size()) + 1;
    const double margin_low = std::strtod(r.out.c_str() + first, nullptr);
    EXPECT_GE(margin_low, fit_low - 0.2) << r.out;
    // The same check with the damping as a ratio: Q = 10 is a ratio of 0.05.
    const tool_result same = run_report(dir, "--damping 0.05 --three-sigma --breakpoints=8 --no-plot");
    EXPECT_EQ(same.out, r.out);
}

TEST_F(report_run, takes_the_newer_vrs_file)
{
    // An n-sigma run of 60 s in the same folder: n_sigma_vrs.out is now the newer.
    ASSERT_EQ(run_quorvane(dir, pyroshock + "\n2\n60\n2\n10\n").status, 0);
    std::filesystem::last_write_time(dir / "three_sigma_vrs.out",
                                     std::filesystem::last_write_time(dir / "n_sigma_vrs.out") - std::chrono::seconds(5));
    const tool_result r = run_report(dir, "--no-plot --q 10 --duration 60");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quorvane-report: both VRS files exist; taking n_sigma_vrs.out, the newer\n");
    EXPECT_NE(r.out.find("psd.out, n_sigma_vrs.out, srs.int"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(Q = 10, n-sigma)"), std::string::npos) << r.out;
    // Without a duration the n-sigma check cannot be made: a usage error.
    const tool_result no_duration = run_report(dir, "--no-plot --q 10");
    EXPECT_EQ(no_duration.status, 2);
    EXPECT_EQ(no_duration.err,
              "quorvane-report: both VRS files exist; taking n_sigma_vrs.out, the newer\n"
              "quorvane-report: n_sigma_vrs.out is of the n-sigma method: give --duration T (seconds), or "
              "--three-sigma\nTry 'quorvane-report --help' for more information.\n");
}

TEST_F(report_run, reads_another_folder_and_plots_where_asked)
{
    scratch_dir elsewhere;
    const tool_result r = run_report(elsewhere, "--plot mine.svg " + quoted(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "mine.svg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "report.svg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "psd_breakpoints.out"));
    EXPECT_EQ(xml_fault(read_file(elsewhere / "mine.svg")), "");
}

TEST_F(report_run, refuses_a_malformed_file_with_name_and_line)
{
    std::string psd = read_file(dir / "psd.out");
    const std::size_t third = psd.find('\n', 1) + 1;  // line 1 is empty, line 2 the first row
    const std::string line3 = psd.substr(third, psd.find('\n', third) - third);
    psd.insert(third, " x");
    write_file(dir / "psd.out", psd);
    const tool_result r = run_report(dir, "");
    EXPECT_EQ(r.status, 1);
    // The line is quoted without its leading blanks.
    EXPECT_EQ(r.err, "quorvane-report: psd.out:3: expected two numbers, frequency and value, not \"x" + line3 + "\"\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "psd_breakpoints.out"));
}

TEST_F(report_run, refuses_what_it_cannot_report)
{
    // A duration whose n-sigma peak factor is undefined at 100 Hz: f T = 0.1.
    const tool_result short_duration = run_report(dir, "--q 10 --duration 0.001");
    EXPECT_EQ(short_duration.status, 2);
    EXPECT_EQ(short_duration.err,
              "quorvane-report: --duration 0.001 is too short: frequency times duration must be above 1 from 100 Hz "
              "up; give a duration above 0.01 s\nTry 'quorvane-report --help' for more information.\n");
    // A PSD of zeros has no level and no envelope.
    std::string zeros;
    for (const profile_point& row : rows_of(dir / "psd.out")) zeros += "\n " + std::to_string(row.f) + " 0";
    write_file(dir / "psd.out", zeros);
    const tool_result r = run_report(dir, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvane-report: psd.out: every PSD value is 0: there is no level to report\n");
    EXPECT_EQ(r.out, "");
    // One level between zeros: no area on log-log axes, an overall level of
    // 0 GRMS (once printed, with its envelope "inf dB above the PSD").
    std::string isolated;
    int k = 0;
    for (const profile_point& row : rows_of(dir / "psd.out")) {
        isolated += "\n " + std::to_string(row.f) + (++k == 5 ? " 0.01" : " 0");
    }
    write_file(dir / "psd.out", isolated);
    const tool_result lone = run_report(dir, "--no-plot");
    EXPECT_EQ(lone.status, 1);
    EXPECT_EQ(lone.err, "quorvane-report: psd.out:6: the PSD has no area: its levels above 0 (the highest 0.01"
                        " G^2/Hz here) lie between levels of 0, and a segment to 0 is 0 throughout on log-log axes,"
                        " so the overall level is 0 GRMS; give an SRS above 0 around this frequency and run quorvane"
                        " again\n");
    EXPECT_EQ(lone.out, "");
}

TEST_F(report_run, refuses_a_plot_over_a_file_of_the_run)
{
    const tool_result r = run_report(dir, "--plot psd.out");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvane-report: --plot psd.out would overwrite psd.out\n"
                     "Try 'quorvane-report --help' for more information.\n");
}

// The numbers of each row of a table file whose first line is a `#` header.
std::vector<std::vector<double>> table_of(const std::filesystem::path& path, std::string& header)
{
    std::vector<std::vector<double>> rows;
    const std::string text = read_file(path);
    const std::size_t end = text.find('\n');
    header = text.substr(0, end);
    std::size_t at = end == std::string::npos ? text.size() : end + 1;
    while (at < text.size()) {
        const std::size_t line_end = text.find('\n', at);
        const std::string line = text.substr(at, line_end - at);
        std::vector<double> row;
        const char* c = line.c_str();
        for (char* stop = nullptr;; c = stop) {
            const double v = std::strtod(c, &stop);
            if (stop == c) break;
            row.push_back(v);
        }
        rows.push_back(row);
        if (line_end == std::string::npos) break;
        at = line_end + 1;
    }
    return rows;
}

TEST_F(report_run, simulates_random_tests_of_the_psd_and_the_envelope)
{
    const std::string args = "--q 10 --simulate 3 --duration 0.5 --seed 42";
    const tool_result r = run_report(dir, args + " --threads 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("quorvane-report: simulated the PSD: 3 tests in ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nquorvane-report: simulated the envelope: 3 tests in "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Written: psd_breakpoints.out, simulated_peaks.out, simulated_peaks_breakpoints.out, "
                         "report.svg\n"),
              std::string::npos)
        << r.out;

    const std::vector<profile_point> srs = rows_of(dir / "srs.int");
    const std::vector<profile_point> vrs_file = rows_of(dir / "three_sigma_vrs.out");
    for (const char* name : {"simulated_peaks.out", "simulated_peaks_breakpoints.out"}) {
        SCOPED_TRACE(name);
        std::string header;
        const auto rows = table_of(dir / name, header);
        EXPECT_EQ(header, "# fn_hz srs_g vrs_g median_peak_g q10_peak_g q90_peak_g fraction_reaching_srs "
                          "davenport_peak_g");
        ASSERT_EQ(rows.size(), 80u);
        double least = 2, least_f = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::vector<double>& row = rows[i];
            ASSERT_EQ(row.size(), 8u) << "row " << i + 1;
            // Natural frequency and SRS: those of srs.int, grid points 1 to
            // last. The grid frequency to 6 digits against srs.int's 5: within
            // half a unit of each (5e-5 + 5e-6 relative at most); the SRS is
            // srs.int's own value, again to 6 digits (5e-6).
            EXPECT_NEAR(row[0] / srs[i].f, 1, 5.5e-5);
            EXPECT_NEAR(row[1] / srs[i].p, 1, 5e-6);
            // Of 3 tests, 0, 1, 2 or 3 reach the SRS.
            EXPECT_NEAR(row[6] * 3, std::round(row[6] * 3), 1e-5) << row[6];
            EXPECT_LE(row[4], row[3]);
            EXPECT_LE(row[3], row[5]);
            EXPECT_GT(row[7], 0);
            if (row[6] < least) {
                least = row[6];
                least_f = row[0];
            }
            // The PSD's VRS is that of the VRS file but for the last
            // correction of the PSD, made after it: within 0.2 dB (see the
            // envelope check above).
            if (name == std::string("simulated_peaks.out")) {
                EXPECT_NEAR(20 * std::log10(row[2] / vrs_file[i + 1].p), 0, 0.2) << row[0] << " Hz";
            }
        }
        // The summary names the least fraction and where.
        char line[96];
        std::snprintf(line, sizeof line, "  least fraction reaching the SRS %.3g at %.4g Hz\n", least, least_f);
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    EXPECT_NE(r.out.find("Simulated tests of the PSD: 3 of 0.5 s, seed 42 (Q = 10, three-sigma, 25600 samples a "
                         "second):\n"),
              std::string::npos)
        << r.out;
    const std::string svg = read_file(dir / "report.svg");
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_NE(svg.find(">Largest response in 3 simulated tests of the PSD, 0.5 s<"), std::string::npos);
    EXPECT_NE(svg.find(">Largest response in 3 simulated tests of the envelope, 0.5 s<"), std::string::npos);

    // The same seed gives the same numbers on one worker; another seed others.
    const std::string peaks = read_file(dir / "simulated_peaks.out");
    const std::string bp_peaks = read_file(dir / "simulated_peaks_breakpoints.out");
    const tool_result one = run_report(dir, args + " --threads 1 --no-plot");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_file(dir / "simulated_peaks.out"), peaks);
    EXPECT_EQ(read_file(dir / "simulated_peaks_breakpoints.out"), bp_peaks);
    std::filesystem::remove(dir / "simulated_peaks.out");
    std::filesystem::remove(dir / "simulated_peaks_breakpoints.out");
    const tool_result other = run_report(dir, "--q 10 --simulate 3 --duration 0.5 --seed 43 --no-plot "
                                                "--simulate-profile breakpoints");
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "simulated_peaks.out"));
    EXPECT_NE(read_file(dir / "simulated_peaks_breakpoints.out"), bp_peaks);
    EXPECT_EQ(other.out.find("Simulated tests of the PSD"), std::string::npos);
}

TEST_F(report_run, refuses_a_simulation_that_does_not_fit)
{
    // 1e5 s at 2.5 times 10160 Hz (the envelope's last breakpoint, the grid's
    // last frequency rounded up to 4 digits) is 2.5e9 samples a test, beyond
    // the 2^27 that fit; the message gives the longest duration that does.
    const tool_result r = run_report(dir, "--q 10 --simulate 2 --duration 1e5");
    EXPECT_EQ(r.status, 2);
    const std::string head = "quorvane-report: --duration 100000 needs more samples per test than fit in memory "
                             "(at most 134217728, at 25400 Hz or more with a warm-up of ";
    ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
    const double longest = number_after(r.err, "give a duration of at most ");
    // 2^27 samples at 25400 Hz are 5284 s; the record's size rounds up to a
    // 2-3-5 FFT size (a few per cent at most) and the warm-up adds 0.2 s.
    EXPECT_GT(longest, 5000);
    EXPECT_LE(longest, 5284);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "psd_breakpoints.out"));
    // Shorter than a cycle of the lowest natural frequency, 100 2^(1/12) =
    // 105.94631 Hz: 1 / 105.94631 = 0.009438743 s.
    const tool_result short_run = run_report(dir, "--q 10 --simulate 2 --duration 0.005");
    EXPECT_EQ(short_run.status, 2);
    EXPECT_EQ(short_run.err, "quorvane-report: --duration 0.005 is too short to simulate: frequency times duration "
                             "must be above 1 from 105.946 Hz up; give a duration above 0.00943874 s\n"
                             "Try 'quorvane-report --help' for more information.\n");
}

// Every file to be written is checked before the work: a folder in the way
// ends the report at once (it once simulated for the length of the tests,
// then failed), and nothing is written; a later target that fails leaves the
// earlier ones as they were.
TEST_F(report_run, a_target_in_the_way_ends_it_before_the_work)
{
    std::filesystem::create_directory(dir / "psd_breakpoints.out");
    const auto start = std::chrono::steady_clock::now();
    const tool_result r = run_report(dir, "--q 10 --simulate 20 --duration 60");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvane-report: psd_breakpoints.out: Is a directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(seconds, 10) << "the simulation ran";  // 20 tests of 60 s take 17 s on two cores
    EXPECT_FALSE(std::filesystem::exists(dir / "report.svg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "simulated_peaks.out"));
    std::filesystem::remove(dir / "psd_breakpoints.out");

    // The plot in the way: the envelope of an earlier report stays as it was.
    write_file(dir / "psd_breakpoints.out", "earlier");
    std::filesystem::create_directory(dir / "report.svg");
    const tool_result plot = run_report(dir, "");
    EXPECT_EQ(plot.status, 1);
    EXPECT_EQ(plot.err, "quorvane-report: report.svg: Is a directory\n");
    EXPECT_EQ(read_file(dir / "psd_breakpoints.out"), "earlier");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"psd.out", "three_sigma_vrs.out", "srs.int", "psd_breakpoints.out",
                                            "report.svg"}));
}

// The simulated tests run the response in time, which takes a damping ratio
// below 1 (Q above 0.5): a higher one is a usage error before any work, in
// the words of quorvane-srs for the same value. The VRS check alone takes it,
// as quorvane does.
TEST_F(report_run, refuses_a_damping_the_simulation_cannot_take)
{
    const std::string hint = "Try 'quorvane-report --help' for more information.\n";
    const struct {
        std::string args, err;
    } cases[] = {
        {"--q 0.5 --simulate 1 --duration 1",
         "quorvane-report: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not"
         " \"0.5\"\n" + hint},
        {"--damping 1 --simulate 1 --duration 1",
         "quorvane-report: --damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000), not"
         " \"1\"\n" + hint},
        // The check of the VRS alone takes the same range as the simulation.
        {"--q 0.5 --no-plot",
         "quorvane-report: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not"
         " \"0.5\"\n" + hint},
        {"--q 1e15 --no-plot",
         "quorvane-report: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not"
         " \"1e15\"\n" + hint},
        {"--damping 1e-320 --no-plot",
         "quorvane-report: --damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000), not"
         " \"1e-320\"\n" + hint},
    };
    for (const auto& c : cases) {
        const tool_result r = run_report(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_FALSE(std::filesystem::exists(dir / "psd_breakpoints.out")) << c.args;
    }
    const tool_result check = run_report(dir, "--q 1000 --no-plot");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("VRS of the envelope against the SRS (Q = 1000, three-sigma):\n"), std::string::npos)
        << check.out;
}

// The run of the example (tests/report/example: the example SRS, three-sigma,
// Q 10) in a folder of its own.
class example_run : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"psd.out", "three_sigma_vrs.out", "srs.int"}) {
            std::filesystem::copy_file(QUORVANE_SOURCE_DIR "/tests/report/example/" + std::string(name), dir / name);
        }
    }
    scratch_dir dir;
};

TEST_F(example_run, checks_and_simulates_a_given_profile_beside_the_envelope)
{
    // 1 G^2/Hz at 100 Hz rising to 4 at 1 kHz, then flat to 10 kHz: slope
    // 10 log10(4) / log2(10) = 1.81 dB/oct; its GRMS from the closed-form area.
    const std::vector<profile_point> mine = {{100, 1}, {1000, 4}, {10000, 4}};
    write_file(dir / "mine.out", "\n          100            1\n         1000            4\n        10000            4");
    const tool_result r = run_report(dir, "--q 10 --profile mine.out --simulate 3 --duration 0.5 --seed 5");
    ASSERT_EQ(r.status, 0) << r.err;
    char grms[64];
    std::snprintf(grms, sizeof grms, "  overall level %.4g GRMS, ", std::sqrt(profile_area(mine)));
    EXPECT_NE(r.out.find(std::string("Profile mine.out, 3 breakpoints:\n"
                                     "    freq (Hz)   accel (G^2/Hz)   slope (dB/oct)\n"
                                     "          100                1\n"
                                     "         1000                4             1.81\n"
                                     "        1e+04                4             0.00\n") + grms),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" dB below the PSD\n\nVRS of the envelope against the SRS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VRS of the profile against the SRS (Q = 10, three-sigma):\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Simulated tests of the profile: 3 of 0.5 s, seed 5 (Q = 10, three-sigma, 25600 samples"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("simulated_peaks_breakpoints.out, simulated_peaks_profile.out, report.svg\n"), std::string::npos)
        << r.out;
    std::string header;
    const auto rows = table_of(dir / "simulated_peaks_profile.out", header);
    EXPECT_EQ(rows.size(), 80u);
    const std::string svg = read_file(dir / "report.svg");
    EXPECT_EQ(xml_fault(svg), "");
    for (const char* text : {">VRS of profile<", ">PSD, its breakpoint envelope and the profile<",
                             ">Largest response in 3 simulated tests of the profile, 0.5 s<"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }

    // The report's own envelope given back as the profile goes through the
    // same simulated tests as the envelope: the same table, row for row.
    std::filesystem::copy_file(dir / "psd_breakpoints.out", dir / "envelope.out");
    const tool_result again =
        run_report(dir, "--q 10 --profile envelope.out --simulate 3 --duration 0.5 --seed 5 --no-plot");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir / "simulated_peaks_profile.out"), read_file(dir / "simulated_peaks_breakpoints.out"));
}

TEST_F(example_run, refuses_a_bad_profile_with_file_and_line_before_any_simulation)
{
    const struct {
        const char* text;
        std::string err;
    } cases[] = {
        {"100 1\n200\n", "mine.out:2: expected two numbers, frequency and value, not \"200\""},
        {"100 1\n200 0\n",
         "mine.out:2: the level 0 G^2/Hz is not above 0: a breakpoint profile needs a level at every breakpoint"},
        {"\n 100 1\n 300 2\n 200 2\n", "mine.out:4: "},
        {"100 1\n", "mine.out: "},
    };
    for (const auto& c : cases) {
        write_file(dir / "mine.out", c.text);
        const tool_result r = run_report(dir, "--q 10 --profile mine.out --simulate 3 --duration 0.5");
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err.rfind("quorvane-report: " + c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("simulated"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "psd_breakpoints.out")) << c.text;
        EXPECT_FALSE(std::filesystem::exists(dir / "report.svg")) << c.text;
    }
    const tool_result missing = run_report(dir, "--profile nowhere.out");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "quorvane-report: nowhere.out: No such file or directory\n");
}

struct usage_case {
    const char* name;
    std::string args;
    int status;
    std::string err;  // standard error, exactly; for status 2 the hint line follows
};

// Test names and failure lines show the row by its name.
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

class usage_cases : public ::testing::TestWithParam<usage_case> {};

TEST_P(usage_cases, end_with_status_and_message)
{
    const usage_case& c = GetParam();
    scratch_dir dir;
    const tool_result r = run_report(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string hint = c.status == 2 ? "Try 'quorvane-report --help' for more information.\n" : "";
    EXPECT_EQ(r.err, c.err.empty() ? "" : "quorvane-report: " + c.err + "\n" + hint);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    report_cli, usage_cases,
    ::testing::Values(
        usage_case{"unknown_option", "--bogus", 2, "unknown option \"--bogus\""},
        usage_case{"breakpoints_too_few", "--breakpoints 1", 2, "--breakpoints needs a whole number from 2 to 20, not \"1\""},
        usage_case{"breakpoints_too_many", "--breakpoints=21", 2, "--breakpoints needs a whole number from 2 to 20, not \"21\""},
        usage_case{"breakpoints_not_whole", "--breakpoints 4.5", 2, "--breakpoints needs a whole number from 2 to 20, not \"4.5\""},
        usage_case{"breakpoints_missing", "--breakpoints", 2, "--breakpoints needs a value"},
        usage_case{"damping_zero", "--damping 0", 2,
                   "--damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000), not \"0\""},
        usage_case{"damping_text", "--damping five", 2,
                   "--damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000), not \"five\""},
        usage_case{"q_infinite", "--q inf", 2,
                   "--q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not \"inf\""},
        usage_case{"damping_twice", "--damping 0.05 --q 10", 2, "--damping and --q exclude each other: give the damping once"},
        usage_case{"both_methods", "--three-sigma --n-sigma", 2, "--three-sigma and --n-sigma exclude each other"},
        usage_case{"n_sigma_no_duration", "--q 10 --n-sigma", 2, "--n-sigma needs --duration T (seconds)"},
        usage_case{"duration_three_sigma", "--q 10 --three-sigma --duration 60", 2,
                   "--duration belongs to --n-sigma, not --three-sigma"},
        usage_case{"method_no_damping", "--three-sigma", 2,
                   "the check of the envelope's VRS needs the run's damping: --damping R or --q Q"},
        usage_case{"simulate_zero", "--simulate 0", 2, "--simulate needs a whole number from 1 to 100000, not \"0\""},
        usage_case{"simulate_too_many", "--simulate=100001", 2,
                   "--simulate needs a whole number from 1 to 100000, not \"100001\""},
        usage_case{"simulate_no_duration", "--simulate 5 --q 10", 2,
                   "--simulate needs --duration T: the duration of each test in seconds"},
        usage_case{"simulate_no_damping", "--simulate 5 --duration 60", 2,
                   "--simulate needs the run's damping: --damping R or --q Q"},
        usage_case{"seed_alone", "--seed 3", 2, "--seed belongs to --simulate K"},
        usage_case{"seed_negative", "--simulate 2 --seed -1", 2,
                   "--seed needs a whole number from 0 to 18446744073709551615, not \"-1\""},
        usage_case{"seed_too_large", "--seed 18446744073709551616", 2,
                   "--seed needs a whole number from 0 to 18446744073709551615, not \"18446744073709551616\""},
        usage_case{"profile_unknown", "--simulate-profile all", 2,
                   "--simulate-profile needs psd, breakpoints or both, not \"all\""},
        usage_case{"given_profile_empty", "--profile \"\"", 2, "--profile needs a file of breakpoints"},
        usage_case{"threads_zero", "--threads 0", 2, "--threads needs a whole number from 1 to 256, not \"0\""},
        usage_case{"plot_and_no_plot", "--plot a.svg --no-plot", 2, "--plot and --no-plot exclude each other"},
        usage_case{"flag_with_value", "--no-plot=yes", 2, "--no-plot takes no value"},
        usage_case{"two_folders", "a b", 2, "one folder at most, not both \"a\" and \"b\""},
        usage_case{"missing_folder", "nowhere", 1, "nowhere: No such file or directory"},
        usage_case{"no_files", "", 1, "psd.out: No such file or directory"}),
    case_name{});

TEST(report_cli, prints_help_and_version)
{
    scratch_dir dir;
    const tool_result help = run_report(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quorvane-report [options] [DIR]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--breakpoints K"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const tool_result version = run_report(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvane-report 1.2\n");
}

// The one damping range of every tool (tests/cli/damping_cases.h), for the
// check of the VRS and the simulation alike. A value taken goes on to the
// run's folder, here absent.
TEST(report_cli, damping_range)
{
    scratch_dir dir;
    for (const damping_case& c : damping_cases) {
        for (const char* simulate : {"", " --simulate 1 --duration 1"}) {
            const std::string args = std::string(c.option) + " " + c.value + simulate;
            const tool_result r = run_report(dir, args + " absent");
            if (c.taken) {
                EXPECT_EQ(r.status, 1) << args;
                EXPECT_EQ(r.err, "quorvane-report: absent: No such file or directory\n") << args;
            } else {
                EXPECT_EQ(r.status, 2) << args;
                EXPECT_EQ(r.err, damping_refusal("quorvane-report", c, false)) << args;
            }
        }
    }
}

}  // namespace
}  // namespace qv::test
