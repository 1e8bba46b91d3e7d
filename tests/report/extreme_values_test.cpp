// The report's steps on values anywhere in the range of a double: the figures
// in dB, the overall level and the envelope are finite, or the row that
// cannot be held is refused with its file and line. A seeded randomized run
// over files of log-uniform values, then tables of the cases that once
// crashed or printed "inf", in process and through the built programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "report/figures.h"
#include "report/report_support.h"
#include "report/run_files.h"
#include "support.h"

namespace qv::test {
namespace {

using report::column_file;
using report::run_figures;

// ln of the envelope at f, from its breakpoints on logarithms alone (the
// test's own interpolation, with no quotient or power that could leave the
// range of a double).
double ln_envelope_at(const breakpoint_psd& bp, double f)
{
    std::size_t j = 0;
    while (j + 2 < bp.freq.size() && f > bp.freq[j + 1]) ++j;
    const double s = (std::log(bp.level[j + 1]) - std::log(bp.level[j])) / (std::log(bp.freq[j + 1]) - std::log(bp.freq[j]));
    return std::log(bp.level[j]) + s * (std::log(f) - std::log(bp.freq[j]));
}

// The three files of a run as text: psd.out and the VRS file rows
// "\n %12.4g %12.4g" on the grid from f0, srs.int rows "  %10.5g \t %10.5g \n"
// from grid point 1, with the values given.
struct run_text {
    std::string psd, vrs, srs;
};

run_text run_files(double f0, const std::vector<double>& psd, const std::vector<double>& vrs,
                   const std::vector<double>& srs)
{
    run_text t;
    const std::vector<double> grid = grid_from(f0, psd.size());
    char row[96];
    for (std::size_t i = 0; i < grid.size(); ++i) {
        std::snprintf(row, sizeof row, "\n %12.4g %12.4g", grid[i], psd[i]);
        t.psd += row;
        std::snprintf(row, sizeof row, "\n %12.4g %12.4g", grid[i], vrs[i]);
        t.vrs += row;
        if (i > 0) {
            std::snprintf(row, sizeof row, "  %10.5g \t %10.5g \n", grid[i], srs[i - 1]);
            t.srs += row;
        }
    }
    return t;
}

// The outcome of the report's steps on the texts: taken (figures) or refused (message).
struct outcome {
    bool taken = false;
    column_file psd;
    std::vector<double> grid;
    run_figures fig;
    std::string error;
};

outcome report_steps(const run_text& t, int breakpoints)
{
    outcome o;
    column_file vrs, srs;
    std::string error;
    EXPECT_TRUE(report::parse_columns(t.psd, "psd.out", 2, o.psd, error)) << error;
    EXPECT_TRUE(report::parse_columns(t.vrs, "three_sigma_vrs.out", 2, vrs, error)) << error;
    EXPECT_TRUE(report::parse_columns(t.srs, "srs.int", 1, srs, error)) << error;
    EXPECT_TRUE(report::find_grid(o.psd, o.grid, error)) << error;
    EXPECT_TRUE(report::fits_grid(vrs, o.grid, 0, error) && report::fits_grid(srs, o.grid, 1, error)) << error;
    o.taken = report::report_figures(o.psd, vrs, srs, o.grid, breakpoints, o.fig, o.error);
    return o;
}

// Everything a taken run's figures must be: finite, the envelope of at most
// `breakpoints` ascending breakpoints from at or below the grid's first
// frequency to at or above its last, covering the PSD at every grid point.
void check_taken(const outcome& o, int breakpoints)
{
    const breakpoint_psd& bp = o.fig.envelope;
    EXPECT_TRUE(std::isfinite(o.fig.grms) && o.fig.grms > 0) << o.fig.grms;
    EXPECT_TRUE(std::isfinite(o.fig.envelope_grms) && o.fig.envelope_grms > 0) << o.fig.envelope_grms;
    EXPECT_TRUE(std::isfinite(o.fig.envelope_db)) << o.fig.envelope_db;
    // Least area, so never below the PSD's own level: at least 0 dB, to the
    // 4-digit rounding of the GRMS's own input (the grid rebuilt).
    EXPECT_GE(o.fig.envelope_db, -0.01);
    for (const report::db_at& d : o.fig.fit) EXPECT_TRUE(std::isfinite(d.db) && d.f > 0) << d.db << " at " << d.f;
    ASSERT_GE(bp.freq.size(), 2u);
    ASSERT_LE(bp.freq.size(), static_cast<std::size_t>(breakpoints));
    ASSERT_EQ(bp.level.size(), bp.freq.size());
    for (std::size_t j = 0; j < bp.freq.size(); ++j) {
        EXPECT_TRUE(std::isnormal(bp.level[j]) && bp.level[j] > 0) << "level " << j << " = " << bp.level[j];
        EXPECT_TRUE(std::isfinite(bp.freq[j])) << "frequency " << j << " = " << bp.freq[j];
        EXPECT_EQ(as_written(bp.level[j]), bp.level[j]) << "level " << j << " is not as written";
        if (j > 0) {
            EXPECT_GT(bp.freq[j], bp.freq[j - 1]) << "breakpoint " << j;
            EXPECT_TRUE(std::isfinite(slope_db_per_octave(bp.freq[j - 1], bp.level[j - 1], bp.freq[j],
                                                                     bp.level[j])));
        }
    }
    EXPECT_LE(bp.freq.front(), o.grid.front());
    EXPECT_GE(bp.freq.back(), o.grid.back());
    for (std::size_t i = 0; i < o.grid.size(); ++i) {
        if (!(o.psd.y[i] > 0)) continue;
        // The envelope keeps a margin of 1e-8 in ln and is checked as
        // written; 1e-12 allows the test's own logarithms their rounding.
        EXPECT_GE(ln_envelope_at(bp, o.grid[i]) + 1e-12, std::log(o.psd.y[i]))
            << "below the PSD at " << o.grid[i] << " Hz";
    }
}

// A refusal names a row of psd.out ("psd.out:LINE: ") whose value lies
// outside the envelope's domain, the value as the message shows it.
void check_refused(const outcome& o)
{
    long line = 0;
    ASSERT_EQ(std::sscanf(o.error.c_str(), "psd.out:%ld: ", &line), 1) << o.error;
    std::size_t j = 0;
    while (j < o.psd.line.size() && o.psd.line[j] != line) ++j;
    ASSERT_LT(j, o.psd.line.size()) << o.error;
    const double p = o.psd.y[j];
    EXPECT_TRUE((p > 0 && p < envelope::least_level) || p > envelope::most_level || o.error.find("exceeds") != std::string::npos)
        << o.error;
    EXPECT_EQ(o.error.find("inf"), std::string::npos) << o.error;
    EXPECT_EQ(o.error.find("nan"), std::string::npos) << o.error;
}

// 300 runs of 81 grid points from 100 Hz, every value log-uniform from
// `lowest` to `highest` (and every tenth PSD value 0 where `zeros`), seeded:
// each run taken with finite figures, or refused at a row it cannot hold.
// Returns how many were taken.
int random_runs(std::uint64_t seed, double lowest, double highest, bool zeros, int breakpoints)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> exponent(std::log10(lowest), std::log10(highest));
    int taken = 0;
    for (int run = 0; run < 300; ++run) {
        std::vector<double> psd(81), vrs(81), srs(80);
        for (double& v : psd) v = std::pow(10.0, exponent(random));
        for (double& v : vrs) v = std::pow(10.0, exponent(random));
        for (double& v : srs) v = std::pow(10.0, exponent(random));
        if (zeros) {
            for (std::size_t i = 3; i < psd.size(); i += 10) psd[i] = 0;
        }
        const outcome o = report_steps(run_files(100, psd, vrs, srs), breakpoints);
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed) + ": " + o.error);
        if (o.taken) {
            ++taken;
            check_taken(o, breakpoints);
        } else {
            check_refused(o);
        }
        if (::testing::Test::HasFailure()) break;  // the first failing run is the one to look at
    }
    return taken;
}

// The files: log-uniform from 1e-320 to 1e308. About 2.8 % of such
// values lie outside the envelope's domain, so about 0.972^81 = 10 % of the
// runs are taken whole; the rest are refused at a row.
TEST(report_steps, random_runs_over_the_whole_range_are_taken_or_refused_at_a_row)
{
    const int taken = random_runs(27, 1e-320, 1e308, false, 6);
    EXPECT_GT(taken, 5);
    EXPECT_LT(taken, 100);
}

// Within the domain every run is taken: values from the least normal double
// to the most level, with zeros, the envelope working across 611 decades.
TEST(report_steps, random_runs_within_the_domain_are_all_taken)
{
    EXPECT_EQ(random_runs(2027, envelope::least_level, envelope::most_level, true, 4), 300);
}

// The envelope of c times a PSD is c times its envelope: the physics does not
// know the unit. Held at the ends of the domain against the PSD at its
// middle, to the 4-digit rounding of each level (1e-3 each, 2e-3 for two).
TEST(psd_envelope, scales_with_the_psd_to_the_ends_of_its_domain)
{
    const std::vector<double> freq = grid_from(100, 81);
    std::vector<double> psd;
    for (std::size_t i = 0; i < freq.size(); ++i) {
        psd.push_back(0.01 * std::pow(freq[i] / 100, 0.8) / (1 + std::pow(freq[i] / 3000, 2)) * (1 + 0.5 * std::sin(0.7 * static_cast<double>(i))));
    }
    const breakpoint_psd unit = envelope::psd_envelope(freq, psd, 5);
    ASSERT_GE(unit.freq.size(), 2u);
    for (double c : {1e-300, 1e-290, 1e290, 1e300}) {
        SCOPED_TRACE("scaled by " + std::to_string(std::log10(c)) + " decades");
        std::vector<double> scaled;
        for (double p : psd) scaled.push_back(as_written(p * c));
        const breakpoint_psd bp = envelope::psd_envelope(freq, scaled, 5);
        ASSERT_EQ(bp.freq.size(), unit.freq.size());
        for (std::size_t j = 0; j < bp.freq.size(); ++j) {
            EXPECT_EQ(bp.freq[j], unit.freq[j]) << "breakpoint " << j;
            EXPECT_NEAR(bp.level[j] / c / unit.level[j], 1.0, 2e-3) << "breakpoint " << j;
        }
    }
}

// Values outside the domain give no envelope (the caller's refusal), never a crash.
TEST(psd_envelope, gives_none_outside_its_domain)
{
    const std::vector<double> freq = grid_from(100, 81);
    struct row {
        const char* name;
        std::size_t at;  // the index of the one extreme value, or 81 for all
        double value;
    };
    const row rows[] = {
        {"one row 1e308", 10, 1e308},
        {"one row 1.1e303", 10, 1.1e303},
        {"every row 1e-320", 81, 1e-320},
        {"one row 1e-310", 40, 1e-310},
    };
    for (const row& r : rows) {
        std::vector<double> psd(freq.size(), 0.04);
        for (std::size_t i = 0; i < psd.size(); ++i) {
            if (r.at == 81 || i == r.at) psd[i] = r.value;
        }
        EXPECT_TRUE(envelope::psd_envelope(freq, psd, 6).freq.empty()) << r.name;
    }
}

// The GRMS by the scaled sum against closed forms: a flat PSD P from f0 to
// f1 has GRMS sqrt(P (f1 - f0)); a segment of slope n (log-log) from (f0, p0)
// to (f1, p1) has area p1 f1 (1 - (f0/f1)^(n+1)) / (n + 1); 1e-12 relative.
TEST(psd_grms, is_finite_and_right_over_the_range_of_a_double)
{
    struct row {
        const char* name;
        std::vector<double> f, p;
        double expected;
    };
    // 10 to 20 Hz from 1e-300 to 1e300: n = 600 log2(10) = 1993.157, so
    // area = 1e300 20 / 1994.157 (the other term is 2^-1994 of it).
    const double n = 600 / std::log10(2.0);
    const row rows[] = {
        {"flat 1e308 over 100 to 2000 Hz", {100, 2000}, {1e308, 1e308}, std::sqrt(1e308) * std::sqrt(1900.0)},
        {"flat 1e-320 over 100 to 2000 Hz", {100, 2000}, {1e-320, 1e-320}, std::sqrt(1e-320 * 1900.0)},
        {"flat 1 over 1e300 to 1.5e308 Hz", {1e300, 1.5e308}, {1, 1}, std::sqrt(1.5e308 - 1e300)},
        {"1e-300 to 1e300 over one octave", {10, 20}, {1e-300, 1e300}, std::sqrt(1e300) * std::sqrt(20 / (n + 1))},
    };
    for (const row& r : rows) {
        const double got = psd_grms(r.f.data(), r.p.data(), r.f.size());
        EXPECT_NEAR(got / r.expected, 1.0, 1e-12) << r.name << ": " << got;
    }
}

// Slopes and dB by logarithms where the quotients leave the range: hand
// values; 1e-9 for the rounding of logarithms near 1e3.
TEST(amplitude_db, and_slopes_are_finite_for_any_values_above_0)
{
    EXPECT_NEAR(envelope::amplitude_db(1e300, 1e-300), 12000, 1e-9);
    EXPECT_NEAR(envelope::amplitude_db(1e-310, 1e10), -6400, 1e-9);
    EXPECT_NEAR(envelope::amplitude_db(3e-320, 3e-320), 0, 1e-9);
    EXPECT_NEAR(slope_db_per_octave(10, 1e-300, 20, 1e300), 6000, 1e-9);
    // Ten decades of frequency, 600 of level: 6000 dB over log2(1e10) octaves.
    EXPECT_NEAR(slope_db_per_octave(1e-160, 1e300, 1e160, 1e-300), -6000 / (320 / std::log10(2.0)), 1e-9);
    EXPECT_NEAR(log_ratio(1e308, 1e-308), 616 * std::log(10.0), 1e-9);
    // Neighbouring doubles: the quotient is 1 + 2^-52, never 1, so even the
    // steepest slope is finite (6000 dB over 2^-52 / ln 2 octaves).
    const double f0 = 1.9999999999999998, f1 = 2.0;
    EXPECT_TRUE(std::isfinite(slope_db_per_octave(f0, 1e-300, f1, 1e300)));
}

// Report steps on the cases that crashed or printed non-finite figures.
TEST(report_steps, refuse_rows_out_of_reach_and_keep_every_figure_finite)
{
    const std::vector<double> typical(81, 0.04), vrs(81, 10.0), srs(80, 10.0);
    struct row {
        const char* name;
        std::vector<double> psd, vrs, srs;
        std::string error;  // empty: taken
    };
    std::vector<double> one_huge = typical, subnormal(81, 1e-320), srs_tiny = srs;
    one_huge[10] = 1e308;
    for (std::size_t i = 0; i < 40; ++i) srs_tiny[i] = 1e-310;
    const row rows[] = {
        {"one PSD row of 1e308", one_huge, vrs, srs,
         "psd.out:12: the PSD value 1e+308 G^2/Hz is above 1e+303, the most whose breakpoint envelope stays within the"
         " range of a double: scale the SRS down (the PSD falls as its square) and run quorvane again"},
        {"every PSD row 1e-320", subnormal, vrs, srs,
         "psd.out:2: the PSD value 1e-320 G^2/Hz is below 2.225e-308, the least that rows of 4 digits hold:"
         " scale the SRS up (the PSD grows as its square) and run quorvane again"},
        {"an SRS of 1e-310 G below half the grid", typical, vrs, srs_tiny, ""},
        {"a VRS of 1e308 G", typical, std::vector<double>(81, 1e308), srs, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const outcome o = report_steps(run_files(100, r.psd, r.vrs, r.srs), 6);
        EXPECT_EQ(o.error, r.error);
        if (o.taken) check_taken(o, 6);
    }
}

// The same through the built programs, as a user meets them: the chain from
// an SRS of 3e-159 G, a psd.out of one row 1e308 or of subnormal values, and
// extreme srs.int, --profile and --damping values. Each ends with exit 0 and
// no "inf" or "nan" in what it prints or writes, or exit 1 and a message.
class report_extremes : public ::testing::Test {
protected:
    tool_result report(const std::string& args) { return run_tool(QUORVANE_REPORT_EXE, dir, args); }

    // Fails where the printed report or a written file holds a non-finite number.
    void expect_finite_texts(const tool_result& r)
    {
        for (const std::string& text : {r.out, r.err, read_file(dir / "psd_breakpoints.out"), read_file(dir / "report.svg")}) {
            EXPECT_EQ(text.find("inf"), std::string::npos) << text.substr(0, 4000);
            EXPECT_EQ(text.find("nan"), std::string::npos) << text.substr(0, 4000);
        }
    }

    // The run's files, from the texts.
    void write_run(const run_text& t)
    {
        write_file(dir / "psd.out", t.psd);
        write_file(dir / "three_sigma_vrs.out", t.vrs);
        write_file(dir / "srs.int", t.srs);
    }

    scratch_dir dir;
};

// The chain from an SRS of 3e-159 G: quorvane now refuses it before the work
// (an input error, exit 1, no result file), and a psd.out of the PSD that it
// once wrote for it (5.538e-321 G^2/Hz and the like, below the normal
// doubles) is refused by the report at its first such row.
TEST_F(report_extremes, the_chain_from_an_srs_of_3e_159_g_is_refused_at_its_first_row)
{
    write_file(dir / "srs.txt", "100 3e-159\n500 3e-159\n2000 3e-159\n");
    EXPECT_EQ(run_quorvane(dir, "srs.txt\n1\n2\n10\n").status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "psd.out"));
    const std::vector<double> psd(29, 5.538e-321);
    write_run(run_files(100, psd, std::vector<double>(29, 2.9e-159), std::vector<double>(28, 3e-159)));
    for (const char* args : {"--q 10", ""}) {
        const tool_result r = report(args);
        EXPECT_EQ(r.status, 1) << args << "\n" << r.out;
        EXPECT_EQ(r.err, "quorvane-report: psd.out:2: the PSD value 5.538e-321 G^2/Hz is below 2.225e-308, the least"
                         " that rows of 4 digits hold: scale the SRS up (the PSD grows as its square) and run"
                         " quorvane again\n")
            << args;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "psd_breakpoints.out"));
    }
}

TEST_F(report_extremes, a_psd_row_of_1e308_is_refused_at_its_row)
{
    std::vector<double> psd(81, 0.04);
    psd[10] = 1e308;
    write_run(run_files(100, psd, std::vector<double>(81, 10.0), std::vector<double>(80, 10.0)));
    const tool_result r = report("--q 10");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvane-report: psd.out:12: the PSD value 1e+308 G^2/Hz is above 1e+303, the most whose"
                     " breakpoint envelope stays within the range of a double: scale the SRS down (the PSD falls as"
                     " its square) and run quorvane again\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "psd_breakpoints.out"));
}

// A PSD of 1e303 at Q 1000: its envelope is written, but the mean square
// response of a simulated oscillator, about PSD Q pi fn / 2 = 1.7e308 at
// 106 Hz, leaves the range: refused before any test is simulated.
TEST_F(report_extremes, a_simulated_response_beyond_a_double_is_refused_before_the_tests)
{
    write_run(run_files(100, std::vector<double>(81, 1e303), std::vector<double>(81, 1e155),
                        std::vector<double>(80, 1e155)));
    const tool_result r = report("--damping 0.0005 --simulate 2 --duration 1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "quorvane-report: simulated tests of the PSD: the response at 105.946 Hz has no finite RMS (its"
                     " mean square exceeds the range of a double); nothing simulated: scale the levels of the PSD down\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "psd_breakpoints.out"));
}

// Simulated tests of runs at the ends of the frequencies a double holds:
// each refused with a finite figure and the way out ("give a duration above
// inf s", "at most 0 s" and a warm-up blamed for a sample rate beyond a
// double before).
TEST_F(report_extremes, simulated_tests_at_extreme_frequencies_are_refused_with_finite_figures)
{
    const struct {
        double f0;  // Hz, the grid's first frequency
        int status;
        std::string err;
    } rows[] = {
        {1e-300, 1,
         "quorvane-report: simulated tests of the PSD: the zero crossings of the response at 1.05946e-300 Hz are too"
         " rare to count in a double; nothing simulated: simulate a run of higher frequencies\n"},
        // 2.5 times the last grid point, 1.016e308 Hz, exceeds the largest
        // double; 1.797e308 / 2.5 = 7.19e307 rounded down to 4 digits.
        {1e306, 1,
         "quorvane-report: 1.016e+308 Hz is beyond the reach of a simulated record: its sample rate exceeds the range"
         " of a double; simulate a run whose frequencies end below 7.19e+307 Hz\n"},
        // At most 2^27 samples at 2.5 fn_max = 2.54e102 Hz: about 5.3e-95 s,
        // the room's figure a few % below it by the FFT sizes; never 0.
        {1e100, 2,
         "quorvane-report: --duration 1e+305 needs more samples per test than fit in memory (at most 134217728, at"
         " 2.54e+102 Hz or more with a warm-up of 2.08e-99 s): give a duration of at most 5.179e-95 s\n"
         "Try 'quorvane-report --help' for more information.\n"},
    };
    // A profile to 1e300 Hz beside the example's grid: its sample rate, not
    // the damping, is what does not fit (it blamed the warm-up before).
    write_run(run_files(100, std::vector<double>(81, 0.04), std::vector<double>(81, 10.0),
                        std::vector<double>(80, 10.0)));
    write_file(dir / "profile.txt", "10 1e-300\n20 1e300\n1e300 1\n");
    const tool_result far = report("--q 10 --simulate 2 --duration 1 --profile profile.txt");
    EXPECT_EQ(far.status, 1) << far.out;
    EXPECT_EQ(far.err, "quorvane-report: profile.txt:3: the breakpoint at 1e+300 Hz lies beyond the run's 1.016e+04 Hz,"
                       " and a simulated record that reaches it does not fit in memory (at most 134217728 samples, at"
                       " 2.5e+300 samples a second); end the profile nearer the run's frequencies\n");
    for (const auto& row : rows) {
        SCOPED_TRACE("grid from " + std::to_string(row.f0) + " Hz");
        write_run(run_files(row.f0, std::vector<double>(81, 0.04), std::vector<double>(81, 10.0),
                            std::vector<double>(80, 10.0)));
        const tool_result r = report("--q 10 --simulate 2 --duration 1e305");
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_EQ(r.err, row.err);
    }
}

TEST_F(report_extremes, extreme_srs_profile_and_damping_values_print_finite_figures)
{
    // An SRS of 1e-310 G below half the grid: the fit's dB overflowed the
    // quotient ("+inf dB", "lowest at 0 Hz").
    std::vector<double> psd(81), srs(80, 10.0);
    const std::vector<double> grid = grid_from(100, 81);
    for (std::size_t i = 0; i < psd.size(); ++i) psd[i] = 0.04 * std::pow(grid[i] / 100, 0.5);
    for (std::size_t i = 0; i < 40; ++i) srs[i] = 1e-310;
    write_run(run_files(100, psd, std::vector<double>(81, 10.0), srs));
    // A profile from 1e-300 to 1e300 in an octave and down to 1 at 1e300 Hz:
    // slopes of 6000 dB/oct and a ratio of frequencies beyond a double ("inf"
    // slopes, a "-nan" row and an overall level of "inf dB").
    write_file(dir / "profile.txt", "10 1e-300\n20 1e300\n1e300 1\n");
    // Both quotients beyond a double: 400 decades of level over 350 of
    // frequency, 4000 log10(2) / 350 = 3.4403 dB/oct; area 1e250 / (n + 1)
    // with n = 400/350, 6.831e124 GRMS (was refused as an area beyond a double).
    write_file(dir / "steep.txt", "1e-200 1e-300\n1e150 1e100\n");
    const struct {
        const char* args;
        const char* expected;  // a line the report must hold
    } rows[] = {
        {"--q 10", "  highest +6220.00 dB at 105.9 Hz\n"},
        {"--damping 0.0005 --profile profile.txt", "           20           1e+300          6000.00\n"},
        // 1e298 G^2 in the octave (psd_grms's row above) and, from 20 Hz at
        // 1e300 to 1e300 Hz at 1, slope n = -300 / log10(5e298) = -1.0043546:
        // (1e300 - 2e301) / (n + 1) = 4.3631e303 G^2; 6.605e151 GRMS in all.
        {"--damping 0.9999 --profile profile.txt", "  overall level 6.605e+151 GRMS"},
        {"--q 10 --profile steep.txt", "       1e+150           1e+100             3.44\n  overall level 6.831e+124 GRMS"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const tool_result r = report(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(row.expected), std::string::npos) << r.out;
        expect_finite_texts(r);
    }
}

}  // namespace
}  // namespace qv::test
