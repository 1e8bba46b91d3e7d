// quorvane-profile as a user runs it: its report, its file, the srs.int of a
// run as input, its usage errors and file errors, and nothing written on a
// failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/damping_cases.h"
#include "support.h"

namespace qv::test {
namespace {

tool_result run_profile(const scratch_dir& cwd, const std::string& args) { return run_tool(QUORVANE_PROFILE_EXE, cwd, args); }

// The rows "\n %12.4g %12.4g" of a profile file, read by the test's own loop.
std::vector<std::pair<double, double>> rows_of(const std::string& text)
{
    std::vector<std::pair<double, double>> rows;
    const char* p = text.c_str();
    for (;;) {
        char* end = nullptr;
        const double f = std::strtod(p, &end);
        if (end == p) break;
        p = end;
        const double v = std::strtod(p, &end);
        rows.push_back({f, v});
        p = end;
    }
    return rows;
}

// Area under straight log-log segments, in closed form.
double area_of(const std::vector<std::pair<double, double>>& rows)
{
    double area = 0;
    for (std::size_t j = 0; j + 1 < rows.size(); ++j) {
        const double r = rows[j + 1].first / rows[j].first;
        const double n = std::log(rows[j + 1].second / rows[j].second) / std::log(r);
        area += std::abs(n + 1) < 1e-9 ? rows[j].second * rows[j].first * std::log(r)
                                       : rows[j].second * rows[j].first * (std::pow(r, n + 1) - 1) / (n + 1);
    }
    return area;
}

const char* pyroshock = "100 50\n2000 2000\n10000 2000\n";

TEST(profile_cli, the_pyroshock_srs_gives_a_profile_its_bound_and_its_probabilities)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", pyroshock);
    const tool_result r = run_profile(dir, "--duration 60 --q 10 --plot profile.svg srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"srs.txt", "breakpoint_psd.out", "profile.svg"}));
    const std::string file = read_file(dir / "breakpoint_psd.out");
    const auto rows = rows_of(file);
    ASSERT_GE(rows.size(), 2u);
    ASSERT_LE(rows.size(), 6u);
    // The rows as written: "\n %12.4g %12.4g", the band's ends first and last.
    char expect[64];
    std::snprintf(expect, sizeof expect, "\n %12.4g %12.4g", rows[0].first, rows[0].second);
    EXPECT_EQ(file.substr(0, 27), expect);
    EXPECT_EQ(rows.front().first, 100);
    // The SRS's last frequency: the natural frequencies end at it (they ended
    // at 9589 Hz = 100 * 2^(79/12), the last grid point within 10 kHz, and left
    // the top of the SRS untested).
    EXPECT_EQ(rows.back().first, 10000);
    // The GRMS printed is that of the rows written.
    char grms[64];
    std::snprintf(grms, sizeof grms, "  overall level %.4g GRMS\n", std::sqrt(area_of(rows)));
    EXPECT_NE(r.out.find(grms), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quorvane-profile 1.2: srs.txt, 81 natural frequencies from 100 Hz to 1e+04 Hz\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  least probability 0.500 at "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(certified);\n  the profile is 0."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("For comparison: the three-sigma PSD that quorvane synthesises from the SRS, 246 GRMS\n"),
              std::string::npos) << r.out;
    // Its covering envelope of the same K is the one quorvane-report draws
    // for the quorvane run of this SRS at Q 10 (tests/report/example:
    // "overall level 255.9 GRMS"), reached here through the synthesis
    // called in process rather than psd.out.
    EXPECT_NE(r.out.find("its covering envelope of 6 breakpoints, 255.9 GRMS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Written: breakpoint_psd.out, profile.svg\n"), std::string::npos);
}

TEST(profile_cli, the_srs_int_of_a_run_gives_its_own_grid)
{
    // srs.int rows "  %10.5g \t %10.5g \n" of a flat 10 G from 20 Hz, 25 points:
    // 25 natural frequencies, the first and last as written.
    scratch_dir dir;
    std::string text;
    double f = 20;
    for (int i = 0; i < 25; ++i, f *= 1.0594630943592953) {
        char row[64];
        std::snprintf(row, sizeof row, "  %10.5g \t %10.5g \n", f, 10.0);
        text += row;
    }
    write_file(dir / "srs.int", text);
    const tool_result r = run_profile(dir, "--duration 30 --breakpoints 3 srs.int");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("srs.int, 25 natural frequencies from 20 Hz to 80 Hz\n"), std::string::npos) << r.out;
}

TEST(profile_cli, usage_and_file_errors_write_nothing)
{
    struct bad {
        const char* args;
        int status;
        const char* message;
    };
    const bad cases[] = {
        {"--duration 60 --reach 1 srs.txt", 2, "quorvane-profile: --reach needs a probability above 0 and below 1, not \"1\"\n"},
        {"--duration 60 --reach 0 srs.txt", 2, "quorvane-profile: --reach needs a probability above 0 and below 1, not \"0\"\n"},
        {"srs.txt", 2, "quorvane-profile: --duration T is required: the duration of the test in seconds\n"},
        {"--duration 60 --breakpoints 1 srs.txt", 2, "quorvane-profile: --breakpoints needs a whole number from 2 to 20, not \"1\"\n"},
        {"--duration 60 --breakpoints 21 srs.txt", 2, "quorvane-profile: --breakpoints needs a whole number from 2 to 20, not \"21\"\n"},
        {"--duration 60 --band 50 1000 srs.txt", 2,
         "quorvane-profile: --band 50 1000 reaches outside the SRS, which runs from 100 Hz to 10000 Hz\n"},
        {"--duration 60 --band 200 20000 srs.txt", 2,
         "quorvane-profile: --band 200 20000 reaches outside the SRS, which runs from 100 Hz to 10000 Hz\n"},
        {"--duration 0.05 srs.txt", 2,
         "quorvane-profile: --duration 0.05 is too short for the lowest natural frequency 100 Hz: the peak models"
         " need 10 of its cycles at least, and the test holds 5; give a duration of 0.1 s or more\n"},
        {"--duration 60 --q 10 --damping 0.05 srs.txt", 2,
         "quorvane-profile: --damping and --q exclude each other: give the damping once\n"},
        {"--duration 60 --max-slope 0 srs.txt", 2, "quorvane-profile: --max-slope needs a number of dB/oct from 1 to 100, not \"0\"\n"},
        {"--duration 60 --damping 0 srs.txt", 2,
         "quorvane-profile: --damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000), not"
         " \"0\"\n"},
        {"--duration 60 --q 1e15 srs.txt", 2,
         "quorvane-profile: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not"
         " \"1e15\"\n"},
        {"--duration 60 --damping 1e-320 srs.txt", 2,
         "quorvane-profile: --damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000), not"
         " \"1e-320\"\n"},
        {"--duration 60 -o - srs.txt", 2,
         "quorvane-profile: -o - would mix the profile into the report on standard output: give a file name\n"},
        {"--duration 60 --seed 3 srs.txt", 2, "quorvane-profile: --seed belongs to --simulate K\n"},
        {"--duration 60 --simulate 0 srs.txt", 2,
         "quorvane-profile: --simulate needs a whole number from 1 to 100000, not \"0\"\n"},
        {"--duration 60 --simulate 5 --seed -1 srs.txt", 2, nullptr},
        {"--duration 6000 --simulate 5 srs.txt", 2, nullptr},
        {"--duration 60 missing.txt", 1, nullptr},
        {"--duration 60 bad.txt", 1, "quorvane-profile: bad.txt:2: the frequency 50 Hz is not above the one before, 100 Hz\n"},
        {"--duration 60 -o folder srs.txt", 1, nullptr},
        {"--duration 60 one.txt", 1, "quorvane-profile: one.txt: one point; an SRS needs two points at least\n"},
        // Both ends of this band are 1000 Hz to 4 digits.
        {"--duration 60 --band 1000 1000.5 srs.txt", 2,
         "quorvane-profile: --band 1000 1000.5 is too narrow for the profile's frequencies, written to 4 significant"
         " digits: no two of them lie within it; give a wider band\n"},
        // (1e-120 / 2.27)^2 = 1.9e-241 G^2 and less: beyond what the search takes.
        {"--duration 60 tiny.txt", 1,
         "quorvane-profile: tiny.txt:1: from this point the SRS of 1e-120 G at 100 Hz asks for a response of 5.38e-242"
         " G^2 and a PSD near 7.66e-245 G^2/Hz, outside the 1e-200 to 1e+200 that the search takes; give the SRS in G,"
         " nearer 1\n"},
        {"--duration 60 huge.txt", 1, nullptr},
    };
    for (const bad& c : cases) {
        scratch_dir dir;
        write_file(dir / "srs.txt", pyroshock);
        write_file(dir / "bad.txt", "100 5\n50 6\n");
        write_file(dir / "one.txt", "100 5\n");
        write_file(dir / "tiny.txt", "100 1e-120\n1000 1e-120\n");
        write_file(dir / "huge.txt", "100 1e120\n1000 1e120\n");
        std::filesystem::create_directory(dir / "folder");
        const tool_result r = run_profile(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        if (c.message != nullptr && c.status == 2) {
            EXPECT_EQ(r.err, std::string(c.message) + "Try 'quorvane-profile --help' for more information.\n") << c.args;
        } else if (c.message != nullptr) {
            EXPECT_EQ(r.err, c.message) << c.args;
        } else {
            EXPECT_EQ(r.err.rfind("quorvane-profile: ", 0), 0u) << r.err;
        }
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"srs.txt", "bad.txt", "one.txt", "tiny.txt", "huge.txt", "folder"}))
            << c.args;
    }
}

// The rows of the check by simulation: per binding natural frequency the
// fraction of the fresh tests reaching the SRS, and its distance from P in
// standard deviations.
struct checked {
    double fn, fraction, from_p;
};
std::vector<checked> simulated_rows(const std::string& out, std::size_t& binding)
{
    std::vector<checked> rows;
    const std::size_t at = out.find("  fresh tests ");
    if (at == std::string::npos) return rows;
    binding = 0;
    std::sscanf(out.c_str() + at, "  fresh tests %*d to %*d at the %zu", &binding);
    std::size_t line = out.find("from P (sd)\n", at);
    if (line == std::string::npos) return rows;
    line = out.find('\n', line) + 1;
    for (;;) {
        double fn, srs, predicted, fraction, from_p;
        if (std::sscanf(out.c_str() + line, "%lf %lf %lf %lf %lf", &fn, &srs, &predicted, &fraction, &from_p) != 5) break;
        rows.push_back({fn, fraction, from_p});
        line = out.find('\n', line) + 1;
    }
    return rows;
}

TEST(profile_cli, simulated_tests_reach_the_srs_in_p_of_them_at_every_binding_natural_frequency)
{
    // A transport-like SRS at Q 25, 10 s, P 0.9, where the peak model alone
    // leaves the lowest natural frequencies 3 to 8 standard deviations short
    // (simulated_reach_test). With --simulate 200 the first 800 tests raise
    // the targets that fall short; the fresh tests 801 to 1000 then reach the
    // SRS in P of them within sampling error. Each fraction scatters about P
    // with the check's own binomial deviation, and the correction's level is
    // itself an estimate from four times the tests: sqrt(1.25) of a deviation
    // in all; three of those below P at the most.
    scratch_dir dir;
    write_file(dir / "srs.txt", "5 2\n30 15\n200 15\n500 6\n");
    const tool_result r = run_profile(dir, "--duration 10 --q 25 --reach 0.9 --simulate 200 --seed 4 srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Simulated tests: 200 of 10 s, seed 4, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  tests 1 to 800: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" targets raised, where fewer than P of them reached the SRS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  fresh tests 801 to 1000 at the "), std::string::npos) << r.out;
    std::size_t binding = 0;
    const std::vector<checked> rows = simulated_rows(r.out, binding);
    ASSERT_FALSE(rows.empty()) << r.out;
    EXPECT_EQ(rows.size(), binding);
    const double sd = std::sqrt(0.9 * 0.1 / 200);
    for (const checked& c : rows) {
        EXPECT_GE(c.fraction, 0.9 - 3 * std::sqrt(1.25) * sd) << c.fn << " Hz";
        EXPECT_NEAR(c.from_p, (c.fraction - 0.9) / sd, 0.006) << c.fn << " Hz";
    }

    // The same seed gives the same report on one worker and on three; another
    // seed, other tests.
    const std::string args = "--duration 10 --q 25 --reach 0.9 --simulate 20 srs.txt";
    const tool_result one = run_profile(dir, "--threads 1 --seed 9 " + args);
    const tool_result three = run_profile(dir, "--threads 3 --seed 9 " + args);
    const tool_result other = run_profile(dir, "--threads 3 --seed 10 " + args);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, three.out);
    EXPECT_NE(one.out.substr(one.out.find("Simulated tests")), other.out.substr(other.out.find("Simulated tests")));
}

TEST(profile_cli, a_band_of_two_grid_points_gets_the_breakpoints_it_holds_ascending_within_it)
{
    // 100 to 106 Hz (the natural frequencies of 100 50 / 106 60: the grid
    // point 105.95 Hz, within half a step of 106 Hz, gives way to it) holds
    // three breakpoints half a twelfth-octave step apart (ln 1.06 / (ln 2 /
    // 24) = 2.02 half steps), 100 to 105 Hz two (1.69): the report says so,
    // the file has two rows, its ends the band's, and the bound lies below
    // the profile. (With the natural frequencies ending at 105.95 Hz, the band
    // without --band held two.)
    const std::pair<const char*, const char*> bands[] = {{"", "3"}, {"--band 100 105 ", "2"}};
    for (const auto& [band, held] : bands) {
        scratch_dir dir;
        write_file(dir / "srs.txt", "100 50\n106 60\n");
        const tool_result r = run_profile(dir, std::string("--duration 10 ") + band + "srs.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("at most ") + held +
                             " breakpoints (of the 6 asked: the band holds no more half a grid step apart),"
                             " slopes within 24 dB/oct\n"),
                  std::string::npos) << r.out;
        const auto rows = rows_of(read_file(dir / "breakpoint_psd.out"));
        ASSERT_EQ(rows.size(), 2u) << band;
        EXPECT_EQ(rows[0].first, 100);
        EXPECT_EQ(rows[1].first, band[0] == '\0' ? 106 : 105);
        const double grms = std::sqrt(area_of(rows));
        double bound = 0;
        const std::size_t at = r.out.find("that does the same: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        std::sscanf(r.out.c_str() + at, "that does the same: %lf", &bound);
        EXPECT_GT(bound, 0) << r.out;
        EXPECT_LE(bound, grms) << r.out;
    }
}

TEST(profile_cli, targets_many_decades_apart_print_finite_numbers_only)
{
    // 1 G at 100 Hz to 1e-6 G at 1 kHz: the bound came out 0 and the report
    // said "the profile is inf dB above it".
    scratch_dir dir;
    write_file(dir / "srs.txt", "100 1\n1000 1e-6\n");
    const tool_result r = run_profile(dir, "--duration 10 --plot p.svg srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& text : {r.out, read_file(dir / "breakpoint_psd.out"), read_file(dir / "p.svg")}) {
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    }
}

TEST(profile_cli, a_plot_that_cannot_be_written_leaves_the_earlier_profile_as_it_was)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", pyroshock);
    write_file(dir / "breakpoint_psd.out", "earlier");
    std::filesystem::create_directory(dir / "nowhere");
    const tool_result r = run_profile(dir, "--duration 60 --plot nowhere/missing/p.svg srs.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "breakpoint_psd.out"), "earlier");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"srs.txt", "breakpoint_psd.out", "nowhere"}));
}

// The one damping range of every tool (tests/cli/damping_cases.h): --q 1e15
// once ran past a minute. A value taken goes on to the SRS file, here absent.
TEST(profile_cli, damping_range)
{
    scratch_dir dir;
    for (const damping_case& c : damping_cases) {
        const std::string args = std::string("--duration 60 ") + c.option + " " + c.value;
        const tool_result r = run_profile(dir, args + " absent.txt");
        if (c.taken) {
            EXPECT_EQ(r.status, 1) << args;
            EXPECT_EQ(r.err, "quorvane-profile: absent.txt: No such file or directory\n") << args;
        } else {
            EXPECT_EQ(r.status, 2) << args;
            EXPECT_EQ(r.err, damping_refusal("quorvane-profile", c, false)) << args;
        }
    }
}

}  // namespace
}  // namespace qv::test
