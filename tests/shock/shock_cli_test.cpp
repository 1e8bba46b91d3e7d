// quorvane-shock as a user runs it, on a small target: the report against
// the history it writes, the round trip through quorvane-srs, the motion
// columns against the integral of the accelerations, the same history for
// any thread count, and bad input refused with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/capped_run.h"
#include "cli/damping_cases.h"
#include "support.h"

namespace qv::test {
namespace {

tool_result run_shock(const scratch_dir& cwd, const std::string& args) { return run_tool(QUORVANE_SHOCK_EXE, cwd, args); }

// The rows of a text of numbers, by the test's own loop.
std::vector<std::vector<double>> rows_of(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        std::vector<double> row;
        const char* p = line.c_str();
        for (char* stop = nullptr;; p = stop) {
            const double v = std::strtod(p, &stop);
            if (stop == p) break;
            row.push_back(v);
        }
        if (!row.empty()) rows.push_back(row);
        at = end + 1;
    }
    return rows;
}

// The number after `label` in the report.
double number_after(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return NAN;
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// 100 Hz 10 G to 400 Hz 20 G: 25 natural frequencies (the last a hair above
// 400 Hz, quorvane's first point above the last frequency), 201 samples.
const char* const small_srs = "100 10\n400 20\n";

TEST(shock_cli, report_matches_the_history_and_quorvane_srs_reads_it)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", small_srs);
    const tool_result r = run_shock(dir, "-o shock.txt --srs achieved.txt --motion srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find("\nHistory")),
              "quorvane-shock: srs.txt, Q = 10\nGrid: 25 natural frequencies, 100 Hz to 400 Hz");
    EXPECT_NE(r.out.find("\nWritten: shock.txt, achieved.txt\n"), std::string::npos) << r.out;
    EXPECT_LE(std::fabs(number_after(r.out, "worst deviation ")), 0.5) << r.out;
    EXPECT_NE(r.out.find("twelfth-octave points within -1.5/+3 dB: 25 of 25 (100 %)"), std::string::npos) << r.out;

    const auto rows = rows_of(read_file(dir / "shock.txt"));
    ASSERT_GT(rows.size(), 100u);
    double a_peak = 0, a_lo = 0, a_hi = 0, v_peak = 0, d_peak = 0, v = 0, v_err = 0;
    const double dt = rows[1][0] - rows[0][0];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 4u) << i;
        a_peak = std::max(a_peak, std::fabs(rows[i][1]));
        a_lo = std::min(a_lo, rows[i][1]);
        a_hi = std::max(a_hi, rows[i][1]);
        v_peak = std::max(v_peak, std::fabs(rows[i][2]));
        d_peak = std::max(d_peak, std::fabs(rows[i][3]));
        // The velocity column against the trapezoidal integral of the
        // accelerations (G to m/s): at 20 samples a cycle of the top
        // frequency the rule is within (2 pi / 20)^2 / 12 = 0.8 % of each
        // cycle's swing.
        if (i > 0) v += (rows[i - 1][1] + rows[i][1]) / 2 * dt * 9.80665;
        v_err = std::max(v_err, std::fabs(v - rows[i][2]));
    }
    EXPECT_LT(v_err, 0.02 * v_peak);
    EXPECT_LT(std::fabs(rows.back()[2]), 1e-3 * v_peak);
    EXPECT_LT(std::fabs(rows.back()[3]), 1e-3 * d_peak);
    // The report's peaks are the file's, to the 4 digits printed.
    EXPECT_NEAR(number_after(r.out, "acceleration    "), a_peak, 5e-4 * a_peak);
    const std::size_t pp = r.out.find("m/s^2)", r.out.find("acceleration    "));
    EXPECT_NEAR(std::strtod(r.out.c_str() + pp + 6, nullptr), a_hi - a_lo, 5e-4 * (a_hi - a_lo));
    EXPECT_NEAR(number_after(r.out, "velocity        "), v_peak, 5e-4 * v_peak);
    EXPECT_NEAR(number_after(r.out, "displacement    "), d_peak * 1e3, 5e-4 * d_peak * 1e3);

    // The effective duration: the first to the last sample above peak/3.
    std::size_t first = rows.size(), last = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::fabs(rows[i][1]) > a_peak / 3) {
            first = std::min(first, i);
            last = i;
        }
    }
    const double te = rows[last][0] - rows[first][0];
    EXPECT_NEAR(number_after(r.out, "effective duration TE "), te, 5e-4 * te);

    // quorvane-srs reads the history as it stands and finds the report's SRS.
    write_file(dir / "accel.txt", [&] {
        std::string text;
        for (const auto& row : rows_of(read_bytes(dir / "shock.txt"))) {
            char line[80];
            std::snprintf(line, sizeof line, "%.17g %.17g\n", row[0], row[1]);
            text += line;
        }
        return text;
    }());
    const auto achieved = rows_of(read_file(dir / "achieved.txt"));
    char range[96];
    std::snprintf(range, sizeof range, "--fmin %.17g --fmax %.17g", achieved.front()[0], achieved.back()[0]);
    const tool_result srs = run_tool(QUORVANE_SRS_EXE, dir, std::string(range) + " -o again.txt accel.txt");
    ASSERT_EQ(srs.status, 0) << srs.err;
    EXPECT_EQ(read_file(dir / "again.txt"), read_file(dir / "achieved.txt"));
}

TEST(shock_cli, plot_of_the_srs_and_the_motion)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", small_srs);
    const tool_result r = run_shock(dir, "--plot shock.svg srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir / "shock.svg");
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    for (const char* title : {">SRS of the shock, maximax, Q = 10<", ">-1.5/+3 dB<", ">Acceleration<", ">Velocity<",
                              ">Displacement<", ">Time (s)<"}) {
        EXPECT_NE(svg.find(title), std::string::npos) << title;
    }
}

TEST(shock_cli, same_history_for_any_thread_count_and_the_plain_file_is_two_columns)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", small_srs);
    ASSERT_EQ(run_shock(dir, "--threads 1 -o one.txt srs.txt").status, 0);
    ASSERT_EQ(run_shock(dir, "--threads 2 -o two.txt srs.txt").status, 0);
    ASSERT_EQ(run_shock(dir, "--seed 7 -o other.txt srs.txt").status, 0);
    EXPECT_EQ(read_bytes(dir / "one.txt"), read_bytes(dir / "two.txt"));
    EXPECT_NE(read_bytes(dir / "one.txt"), read_bytes(dir / "other.txt"));
    for (const auto& row : rows_of(read_file(dir / "one.txt"))) ASSERT_EQ(row.size(), 2u);
}

// Sets (or with an empty value, on Windows, clears) an environment variable
// that the programs this test starts inherit.
void set_environment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
#endif
}

TEST(shock_cli, same_history_on_every_path_of_the_bank_and_thread_count)
{
    // The bank's paths differ in their last bits (fused multiply-adds in avx2
    // and avx512), and the fit takes its amplitudes and decisions from the
    // bank's SRS: the history must not show it. A pyroshock-sized target,
    // whose unrounded fit gave other bits on avx2 and avx512 than on plain;
    // free, and with a limit and a minimisation. A path this processor does
    // not run falls back to its best, which must agree all the same.
    scratch_dir dir;
    write_file(dir / "srs.txt", "100 50\n2000 2000\n10000 2000\n");
    const std::string variants[] = {"", "--max-velocity 0.5 --minimize displacement "};
    for (std::size_t v = 0; v < std::size(variants); ++v) {
        std::string first;
        for (const char* path : {"plain", "portable", "avx2", "avx512"}) {
            set_environment("QUORVANE_BANK_PATH", path);
            for (int threads : {1, 2}) {
                if (v == 1 && threads == 2) continue;  // the threads' agreement is the free fit's
                const std::string out = std::string("h_") + path + "_" + std::to_string(threads) + ".txt";
                const tool_result r = run_shock(dir, variants[v] + "--threads " + std::to_string(threads) + " -o " + out + " srs.txt");
                ASSERT_EQ(r.status, 0) << path << " " << threads << ": " << r.err;
                const std::string bytes = read_bytes(dir / out);
                if (first.empty()) first = bytes;
                EXPECT_EQ(bytes, first) << variants[v] << "path " << path << ", " << threads << " threads";
            }
        }
    }
    set_environment("QUORVANE_BANK_PATH", "");
}

struct bad_case {
    std::string name;
    std::string srs;   // the SRS file's text; empty: no file
    std::string args;
    int status;
    std::string message;  // the first line of standard error
    std::string out = "out.txt";  // the -o given after the case's arguments
};

TEST(shock_cli, bad_input_refused_with_nothing_written)
{
    const bad_case cases[] = {
        {"even_half_cycles", small_srs, "--half-cycles 4", 2,
         "quorvane-shock: --half-cycles 4 is even: an even number leaves the shaker displaced at the end; give an odd"
         " number (3 or 5)"},
        {"one_half_cycle", small_srs, "--half-cycles 1", 2,
         "quorvane-shock: --half-cycles needs an odd whole number from 3 to 1000001, not \"1\""},
        // Odd, and far too many: once refused as if even.
        {"half_cycles_beyond_the_most", small_srs, "--half-cycles 999999999", 2,
         "quorvane-shock: --half-cycles needs an odd whole number from 3 to 1000001, not \"999999999\""},
        {"negative_limit", small_srs, "--max-displacement -5mm", 2,
         "quorvane-shock: --max-displacement needs a length above 0 in mm, m or in (25mm, 1in), not \"-5mm\""},
        {"infinite_limit", small_srs, "--max-velocity inf", 2,
         "quorvane-shock: --max-velocity needs a velocity above 0 in m/s, mm/s or in/s (1.5m/s, 60in/s), not \"inf\""},
        {"unknown_unit", small_srs, "--max-acceleration 40km", 2,
         "quorvane-shock: --max-acceleration needs an acceleration above 0 in G or m/s^2 (40G), not \"40km\""},
        {"grid_too_wide", small_srs, "--sample-rate 900", 2,
         "quorvane-shock: the grid reaches 400 Hz, too wide for the sample rate 900 Hz: a history sampled at fs"
         " holds natural frequencies up to fs/2.5 (360 Hz); give --sample-rate 1000 or more"},
        {"duration_too_short", small_srs, "--duration 0.01", 2,
         "quorvane-shock: --duration 0.01 s is too short for the lowest natural frequency 100 Hz: its wavelet needs"
         " at least 3 half-cycles, 0.015 s"},
        // Faults of the file's content: exit status 1 with its line, in the
        // words of quorvane-profile.
        {"descending", "100 10\n400 20\n300 5\n", "", 1,
         "quorvane-shock: srs.txt:3: the frequency 300 Hz is not above the one before, 400 Hz"},
        {"zero_acceleration", "100 10\n\n400 0\n", "", 1, "quorvane-shock: srs.txt:3: the acceleration 0 G is not above 0"},
        {"one_point", "100 10\n", "", 1, "quorvane-shock: srs.txt: one point; an SRS needs two points at least"},
        {"empty", "\n", "", 1, "quorvane-shock: srs.txt: no point; an SRS needs two points at least"},
        // A subnormal acceleration is not 0, and not a history's to hold.
        {"subnormal_acceleration", "100 1e-320\n400 20\n", "", 1,
         "quorvane-shock: srs.txt:1: the acceleration 1e-320 G is outside 1e-250 G to 1e250 G, beyond what the history"
         " and its motion hold in double precision: give accelerations within that range"},
        // Beyond 2.9e307 Hz the wavelets' angular frequencies overflow, and an
        // explicit --sample-rate once took them into a history of NaN.
        {"frequency_beyond_the_sines", "1e299 10\n1e301 20\n", "--sample-rate 1e308", 1,
         "quorvane-shock: srs.txt:2: the frequency 1e+301 Hz is above 1e300 Hz, beyond what the history's sines hold"
         " in double precision: give the SRS in a unit of frequency that brings it below"},
        {"header", "freq accel\n100 10\n", "", 1,
         "quorvane-shock: srs.txt:1: \"freq\" is not a number: the file holds pairs of frequency (Hz) and"
         " acceleration (G) alone (remove any header line)"},
        // Text after the first points once ended the table there, silently:
        // the SRS of the points before it was synthesised.
        {"text_after_points", "100 10\n200 abc\n400 20\n", "", 1,
         "quorvane-shock: srs.txt:2: \"abc\" is not a number: the file holds pairs of frequency (Hz) and"
         " acceleration (G) alone (remove any header line)"},
        {"missing", "", "", 1, "quorvane-shock: srs.txt: No such file or directory"},
        {"overwrite_input", small_srs, "", 2, "quorvane-shock: srs.txt would overwrite the SRS file", "srs.txt"},
        // The values that the tools share, refused in the house's words (the
        // damping's range: shock_cli.damping_range).
        {"q_not_a_number", small_srs, "--q x", 2,
         "quorvane-shock: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not \"x\""},
        {"both_dampings", small_srs, "--q 8 --damping 0.1", 2,
         "quorvane-shock: --damping and --q exclude each other: give the damping once"},
        {"duration_zero", small_srs, "--duration 0", 2, "quorvane-shock: --duration needs a number above 0, not \"0\""},
        {"sample_rate_text", small_srs, "--sample-rate fast", 2,
         "quorvane-shock: --sample-rate needs a number above 0, not \"fast\""},
        {"seed_signed", small_srs, "--seed +1", 2,
         "quorvane-shock: --seed needs a whole number from 0 to 18446744073709551615, not \"+1\""},
        {"threads_zero", small_srs, "--threads 0", 2,
         "quorvane-shock: --threads needs a whole number from 1 to 256, not \"0\""},
        {"minimise_unknown", small_srs, "--minimise stroke", 2,
         "quorvane-shock: --minimize needs displacement, velocity or acceleration, not \"stroke\""},
        {"plot_empty", small_srs, "--plot=", 2, "quorvane-shock: --plot needs a file name"},
        {"unknown_option", small_srs, "--stroke 5", 2, "quorvane-shock: unknown option \"--stroke\""},
        {"two_srs_files", small_srs, "other.txt", 2,
         "quorvane-shock: one SRS file at most, not both \"other.txt\" and \"srs.txt\""},
        {"history_to_standard_output", small_srs, "", 2,
         "quorvane-shock: -o - would mix the history into the report on standard output: give a file name", "-"},
        {"too_many_points", "10 1\n10000 10\n", "--octave 96", 2,
         "quorvane-shock: --octave 96 over srs.txt's 10 Hz to 10000 Hz is more than the 500 natural frequencies that"
         " the fit takes: give a smaller --octave"},
        // The same at the default --octave: the file's span is at fault.
        {"too_wide_an_srs", "1e-10 1\n10000 10\n", "", 1,
         "quorvane-shock: srs.txt: 1e-10 Hz to 10000 Hz at 12 points per octave is more than the 500 natural"
         " frequencies that the fit takes: give a narrower SRS or a smaller --octave"},
        {"beyond_double", "100 10\n400 1e251\n", "", 1,
         "quorvane-shock: srs.txt:2: the acceleration 1e+251 G is outside 1e-250 G to 1e250 G, beyond what the history"
         " and its motion hold in double precision: give accelerations within that range"},
        // Within the range, a history beyond a double's: the file's values.
        {"history_beyond_double", "100 1e240\n400 1e250\n", "", 1,
         "quorvane-shock: srs.txt: the history of this SRS leaves the range of a double; nothing written: give smaller"
         " accelerations"},
    };
    for (const bad_case& c : cases) {
        scratch_dir dir;
        if (!c.srs.empty()) write_file(dir / "srs.txt", c.srs);
        const std::set<std::string> before = files_in(dir);
        const tool_result r = run_shock(dir, c.args + " -o " + c.out + " --plot out.svg srs.txt");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(files_in(dir), before) << c.name;
    }
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The one damping range of every tool (see tests/cli/cli_test.cpp), as
// quorvane-shock takes it: above 0. A value taken goes on to the SRS file,
// here absent: exit status 1 and its message.
TEST(shock_cli, damping_range)
{
    scratch_dir dir;
    for (const damping_case& c : damping_cases) {
        const std::string args = std::string(c.option) + " " + c.value;
        const tool_result r = run_shock(dir, args + " absent.txt");
        if (c.taken) {
            EXPECT_EQ(r.status, 1) << args;
            EXPECT_EQ(r.err, "quorvane-shock: absent.txt: No such file or directory\n") << args;
        } else {
            EXPECT_EQ(r.status, 2) << args;
            EXPECT_EQ(r.err, damping_refusal("quorvane-shock", c, false)) << args;
        }
    }
    // At the edge of critical damping, the report and the plot say Q as a finite number.
    write_file(dir / "srs.txt", small_srs);
    const tool_result r = run_shock(dir, "--damping 0.999 --plot p.svg srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("quorvane-shock: srs.txt, Q = 0.5005\n", 0), 0u) << r.out;
    const std::string svg = read_file(dir / "p.svg");
    EXPECT_NE(svg.find("SRS of the shock, maximax, Q = 0.5005<"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
}

// A shock too long for the memory, under a cap on the address space: refused
// before the work with the longest that fits, which then runs. Memory that
// cannot be had once once ended the process with an abort (status 134).
TEST(shock_cli, too_long_for_the_memory)
{
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs ulimit -v, which the sanitizers' reserved memory cannot run under";
#else
    scratch_dir dir;
    write_file(dir / "srs.txt", small_srs);
    const std::string hint = "\nTry 'quorvane-shock --help' for more information.\n";
    // 200000 KiB = 204.8 MB; at 256 bytes a sample 800000 samples, 99.9 s at
    // the sample rate, 20 a cycle of the highest natural frequency (a hair
    // above 400 Hz: 8000 Hz and a little).
    const long cap = 200000;
    const tool_result refused = run_tool_capped(QUORVANE_SHOCK_EXE, dir, "--duration 1000 -o h.txt srs.txt", cap);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "quorvane-shock: --duration 1000 s at 8000 samples a second is 8e+06 samples, 2.05 GB of"
                           " memory, more than the 205 MB this process may use: give --duration 99.9 or less" + hint);
    const tool_result longest = run_tool_capped(QUORVANE_SHOCK_EXE, dir, "--duration 99.9 --threads 2 -o h.txt srs.txt", cap);
    EXPECT_EQ(longest.status, 0) << longest.err;
    const tool_result rate = run_tool_capped(QUORVANE_SHOCK_EXE, dir, "--sample-rate 1e300 srs.txt", cap);
    EXPECT_EQ(rate.status, 2);
    EXPECT_EQ(rate.err, "quorvane-shock: --sample-rate 1e+300 Hz over the shock of 0.025 s (5 half-cycles at 100 Hz)"
                        " is 2.5e+298 samples, 6.4e+282 EB of memory, more than the 205 MB this process may use: give"
                        " --sample-rate 3.2e+07 or less" + hint);
    const tool_result cycles = run_tool_capped(QUORVANE_SHOCK_EXE, dir, "--half-cycles 99999 srs.txt", cap);
    EXPECT_EQ(cycles.status, 2);
    EXPECT_EQ(cycles.err, "quorvane-shock: 99999 half-cycles at 100 Hz, 499.995 s at 8000 samples a second, is 4e+06"
                          " samples, 1.02 GB of memory, more than the 205 MB this process may use: give --half-cycles"
                          " 19979 or fewer" + hint);
#endif
}

// An excess far beyond the limit, as a factor rather than a percentage of
// hundreds of digits; with --duration given, the advice names it.
TEST(shock_cli, excess_beyond_a_hundred_times_the_limit)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", small_srs);
    const tool_result r = run_shock(dir, "--duration 0.05 --max-displacement 1e-300mm srs.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pieces({"quorvane-shock: warning: the peak displacement ", " mm exceeds the limit 1e-300 mm by a factor of ",
                        "e+29", " s), with the SRS within ",
                        " dB of the target (band +-1 dB); what would help: a longer duration (--duration above 0.05 s),"
                        " a higher lowest frequency, --minimize displacement\n"})
                    .Matches(r.err))
        << r.err;
    EXPECT_NE(r.out.find(" mm of 1e-300 mm: exceeded by a factor of "), std::string::npos) << r.out;
    EXPECT_LT(r.err.size(), 400u);
}

double peak_displacement_mm(const std::string& report) { return number_after(report, "displacement    "); }

TEST(shock_cli, limits_honoured_or_reported)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", small_srs);
    const tool_result free = run_shock(dir, "srs.txt");
    ASSERT_EQ(free.status, 0) << free.err;
    const double d_free = peak_displacement_mm(free.out);

    // Minimised within +-1 dB: lower, and the SRS still within the band.
    const tool_result least = run_shock(dir, "--minimize displacement srs.txt");
    ASSERT_EQ(least.status, 0) << least.err;
    EXPECT_LT(peak_displacement_mm(least.out) * 1.3, d_free) << least.out;
    EXPECT_LE(std::fabs(number_after(least.out, "worst deviation ")), 1.0) << least.out;
    EXPECT_NE(least.out.find("\nMinimised within +-1 dB of the target\n"), std::string::npos) << least.out;

    // A limit that the free fit already meets.
    char met[64];
    std::snprintf(met, sizeof met, "--max-displacement %.3fmm", d_free * 2);
    const tool_result easy = run_shock(dir, std::string(met) + " -o easy.txt srs.txt");
    ASSERT_EQ(easy.status, 0) << easy.err;
    EXPECT_EQ(easy.err, "");
    EXPECT_NE(easy.out.find("\nLimits (the SRS kept within +-1 dB):\n  displacement  "), std::string::npos) << easy.out;
    EXPECT_NE(easy.out.find(": met\n"), std::string::npos) << easy.out;

    // A limit out of reach within the band: the best history, a warning of
    // how far and where, and what would help; under --strict nothing.
    const tool_result hard = run_shock(dir, "--max-displacement 0.001mm -o hard.txt srs.txt");
    ASSERT_EQ(hard.status, 0) << hard.err;
    EXPECT_TRUE(pieces({"quorvane-shock: warning: the peak displacement ", " mm exceeds the limit 0.001 mm by ", " % (at ",
                        " s), with the SRS within ",
                        " dB of the target (band +-1 dB); what would help: a longer duration (--half-cycles 7 or more),"
                        " a higher lowest frequency, --minimize displacement\n"})
                    .Matches(hard.err))
        << hard.err;
    EXPECT_NE(hard.out.find(": exceeded by "), std::string::npos) << hard.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "hard.txt"));
    const tool_result strict = run_shock(dir, "--strict --max-displacement 0.001mm -o strict.txt --plot strict.svg srs.txt");
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(pieces({"quorvane-shock: the peak displacement ", "; nothing written (--strict)\n"}).Matches(strict.err))
        << strict.err;
    EXPECT_EQ(strict.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "strict.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "strict.svg"));
}

}  // namespace
}  // namespace qv::test
