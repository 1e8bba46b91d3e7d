// quorvane-srs as a user runs it: the SRS of a half-sine pulse against its
// closed form, its options, exit statuses and messages, the files it writes
// (and does not write), and the chain record -> quorvane-srs -> quorvane ->
// quorvane-report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/capped_run.h"
#include "cli/damping_cases.h"
#include "support.h"

namespace qv::test {
namespace {

tool_result run_srs(const scratch_dir& cwd, const std::string& args) { return run_tool(QUORVANE_SRS_EXE, cwd, args); }

struct srs_row {
    double f;
    std::vector<double> peaks;
};

// The rows of an SRS text, read by the test's own loop.
std::vector<srs_row> rows_of(const std::string& text)
{
    std::vector<srs_row> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const char* p = line.c_str();
        char* stop = nullptr;
        srs_row row{std::strtod(p, &stop), {}};
        for (p = stop;; p = stop) {
            const double v = std::strtod(p, &stop);
            if (stop == p) break;
            row.peaks.push_back(v);
        }
        rows.push_back(row);
        at = end + 1;
    }
    return rows;
}

// A half-sine pulse of amplitude amp and duration dur (s), sampled at fs (Hz)
// from 0 to dur, then `zeros` s of zeros; rows "t a" with 12 digits.
std::string half_sine(double amp, double dur, double fs, double zeros)
{
    std::string text = "time acc\n";
    const long n = std::lround(dur * fs), m = std::lround((dur + zeros) * fs);
    char line[96];
    for (long i = 0; i <= m; ++i) {
        const double a = i <= n ? amp * std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)) : 0;
        std::snprintf(line, sizeof line, "%.12g %.12g\n", static_cast<double>(i) / fs, a);
        text += line;
    }
    return text;
}

// Closed form of the undamped absolute-acceleration response to the half-sine
// amp sin(pi t / dur), with h = (pi / dur) / wn the ratio of the pulse's
// frequency to the oscillator's: during the pulse
//     a(t) = amp (sin(pi t / dur) - h sin(wn t)) / (1 - h^2),
// after it a free oscillation of amplitude 2 amp h |cos(pi / (2 h))| / |1 - h^2|.
// The peaks during the pulse are taken over 200000 points: for wn dur up to
// 130 rad the sampled maximum misses the true one by at most
// (130 / 200000)^2 / 2 = 2e-7, relative.
struct half_sine_peaks {
    double pos_pulse = 0, neg_pulse = 0, residual = 0;
};

half_sine_peaks half_sine_response(double amp, double dur, double fn)
{
    const double wn = 2 * std::numbers::pi * fn, h = std::numbers::pi / dur / wn;
    half_sine_peaks p;
    const int steps = 200000;
    for (int k = 0; k <= steps; ++k) {
        const double t = dur * k / steps;
        const double a = amp * (std::sin(std::numbers::pi * t / dur) - h * std::sin(wn * t)) / (1 - h * h);
        p.pos_pulse = std::max(p.pos_pulse, a);
        p.neg_pulse = std::max(p.neg_pulse, -a);
    }
    p.residual = 2 * amp * h * std::fabs(std::cos(std::numbers::pi / (2 * h))) / std::fabs(1 - h * h);
    return p;
}

// 0.6 %: the filter bank reads the peak between samples to within 0.5 %; the
// sampled half-sine differs from the pulse by its two kinks, which move a
// peak by far less than 0.1 % (the slope jumps by amp pi / dur, over one step
// of 1e-5 s: 0.03 % of amp, for a moment), and 7 significant digits in the
// file add 5e-7.
constexpr double bank_tolerance = 0.006;

TEST(half_sine, undamped_srs_meets_the_closed_form_in_all_three_columns)
{
    scratch_dir dir;
    const double amp = 100, dur = 0.01;
    write_file(dir / "pulse.txt", half_sine(amp, dur, 1e5, 0.1));
    const tool_result r = run_srs(dir, "--damping 0 --all --fmin 10 --fmax 2000 pulse.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<srs_row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 92u);  // 10 Hz to 10 2^(91/12) = 1910 Hz
    double shock_max = 0, f_at_max = 0;
    for (const srs_row& row : rows) {
        ASSERT_EQ(row.peaks.size(), 3u);
        const half_sine_peaks p = half_sine_response(amp, dur, row.f);
        const double pos = std::max(p.pos_pulse, p.residual), neg = std::max(p.neg_pulse, p.residual);
        EXPECT_NEAR(row.peaks[0], pos, bank_tolerance * pos) << row.f << " Hz, positive";
        EXPECT_NEAR(row.peaks[1], neg, bank_tolerance * neg) << row.f << " Hz, negative";
        EXPECT_EQ(row.peaks[2], std::max(row.peaks[0], row.peaks[1])) << row.f << " Hz: maximax of the two";
        if (row.peaks[2] > shock_max) {
            shock_max = row.peaks[2];
            f_at_max = row.f;
        }
    }
    // The undamped peak: 1.77 times the input (1.7680 in the closed form) near
    // fn dur = 0.81 (the grid points around it: 79.4 Hz and 84.1 Hz).
    EXPECT_NEAR(shock_max / amp, 1.768, 1.768 * bank_tolerance);
    EXPECT_TRUE(f_at_max > 79 && f_at_max < 85) << f_at_max;
    // The low end is the velocity change: wn dV with dV = 2 amp dur / pi; at
    // fn dur = 0.1 the closed form is 0.990 of it, so within 1.6 % with the bank's 0.6 %.
    const double dv = 2 * amp * dur / std::numbers::pi;
    EXPECT_NEAR(rows[0].peaks[2], 2 * std::numbers::pi * 10 * dv, 0.016 * 2 * std::numbers::pi * 10 * dv);
    // The high end tends to the peak input: undamped, the response rides on it
    // with a ripple of relative size h / (1 - h), h = 1 / (2 fn dur) (0.027 at
    // the highest point, 1910 Hz).
    const double h = 1 / (2 * rows.back().f * dur);
    EXPECT_NEAR(rows.back().peaks[2], amp, amp * (h / (1 - h) + bank_tolerance));
}

// The residual at fn dur = 0.2: the record alone gives 0.495 of the input and
// with the free response after it 0.718 (Q = 10, figures of a worked example
// to 3 digits: 0.6 % with the bank's tolerance and the rounding of 5e-4).
TEST(half_sine, residual_decides_the_low_end)
{
    scratch_dir dir;
    write_file(dir / "pulse.txt", half_sine(100, 0.01, 1e5, 0));
    const tool_result alone = run_srs(dir, "--residual 0 --fmin 20 --fmax 20 pulse.txt");
    const tool_result with = run_srs(dir, "--fmin 20 --fmax 20 pulse.txt");
    const tool_result seconds = run_srs(dir, "--residual 0.05 --fmin 20 --fmax 20 pulse.txt");
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_EQ(with.status, 0) << with.err;
    ASSERT_EQ(seconds.status, 0) << seconds.err;
    EXPECT_NEAR(rows_of(alone.out).at(0).peaks.at(0), 49.5, 0.006 * 49.5);
    EXPECT_NEAR(rows_of(with.out).at(0).peaks.at(0), 71.8, 0.006 * 71.8);
    // 0.05 s is one period at 20 Hz, as the automatic length.
    EXPECT_EQ(seconds.out, with.out);

    // Undamped, the closed form: the peak during the pulse alone, and the
    // free oscillation's amplitude with the residual.
    const half_sine_peaks p = half_sine_response(100, 0.01, 20);
    const tool_result undamped_alone = run_srs(dir, "--damping 0 --residual 0 --fmin 20 --fmax 20 pulse.txt");
    const tool_result undamped = run_srs(dir, "--damping 0 --fmin 20 --fmax 20 pulse.txt");
    EXPECT_NEAR(rows_of(undamped_alone.out).at(0).peaks.at(0), std::max(p.pos_pulse, p.neg_pulse),
                bank_tolerance * p.pos_pulse);
    EXPECT_NEAR(rows_of(undamped.out).at(0).peaks.at(0), p.residual, bank_tolerance * p.residual);
}

// With --remove-mean an offset added to the record changes nothing: the SRS
// of the pulse plus 5 is that of the pulse (to the rounding of the mean,
// 1e-14 relative, far below the 7 digits of the file: 1e-6 relative). Kept in,
// the offset is a step of 5 at each end of the record, which raises the SRS.
TEST(remove_mean, takes_a_constant_offset_out)
{
    scratch_dir dir;
    const std::string pulse = half_sine(100, 0.01, 1e5, 0.02);
    std::string biased = "time acc\n";
    for (std::size_t at = pulse.find('\n') + 1; at < pulse.size();) {
        const std::size_t end = pulse.find('\n', at);
        double t = 0, a = 0;
        std::sscanf(pulse.c_str() + at, "%lf %lf", &t, &a);
        char line[96];
        std::snprintf(line, sizeof line, "%.12g %.12g\n", t, a + 5);
        biased += line;
        at = end + 1;
    }
    write_file(dir / "pulse.txt", pulse);
    write_file(dir / "biased.txt", biased);
    const std::string grid = " --fmin 100 --fmax 1000 --octave 3 ";
    const tool_result plain = run_srs(dir, grid + "pulse.txt");
    const tool_result plain_removed = run_srs(dir, "--remove-mean" + grid + "pulse.txt");
    const tool_result biased_removed = run_srs(dir, "--remove-mean" + grid + "biased.txt");
    const tool_result biased_kept = run_srs(dir, grid + "biased.txt");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto a = rows_of(plain.out), b = rows_of(plain_removed.out), c = rows_of(biased_removed.out),
               d = rows_of(biased_kept.out);
    ASSERT_EQ(a.size(), 10u);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_EQ(c.size(), a.size());
    ASSERT_EQ(d.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(c[i].peaks[0], b[i].peaks[0], 1e-6 * b[i].peaks[0]) << a[i].f;
        EXPECT_GT(d[i].peaks[0], a[i].peaks[0]) << a[i].f;
    }
}

// A record of several channels: one file per channel, named from the header.
TEST(channels, go_to_one_file_each_named_from_the_header)
{
    scratch_dir dir;
    std::filesystem::create_directory(dir / "out");
    write_file(dir / "rec.csv", "time,Accel X (g),../up,\"\",ax,ax\n0,1,2,3,4,5\n1e-4,0,0,0,0,0\n2e-4,0,0,0,0,0\n");
    const tool_result r = run_srs(dir, "--output-dir out --fmin 100 --fmax 1000 --plot out/srs.svg rec.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The files in the folder as the system joins a path (a backslash on
    // Windows); the plot's path as given.
    const auto in_out = [](const char* name) { return (std::filesystem::path("out") / name).string(); };
    EXPECT_EQ(r.err, "quorvane-srs: wrote " + in_out("Accel_X__g__srs.txt") + "\n" +
                         "quorvane-srs: wrote " + in_out("_up_srs.txt") + "\n" +
                         "quorvane-srs: wrote " + in_out("channel_3_srs.txt") + "\n" +
                         "quorvane-srs: wrote " + in_out("ax_srs.txt") + "\n" +
                         "quorvane-srs: wrote " + in_out("ax_5_srs.txt") + "\n" +
                         "quorvane-srs: wrote out/srs.svg\n");
    const std::set<std::string> expected{"Accel_X__g__srs.txt", "_up_srs.txt", "channel_3_srs.txt", "ax_srs.txt",
                                         "ax_5_srs.txt", "srs.svg"};
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        written.insert(entry.path().filename().string());
    }
    EXPECT_EQ(written, expected);
    // The first sample is the only one that is not 0, and the channels hold 1 to 5:
    // each SRS is its channel's number times the first's (exactly: the response is
    // linear, and a scale by a whole number up to 5 of a peak is exact to 7 digits).
    const auto one = rows_of(read_file(dir / "out" / "Accel_X__g__srs.txt"));
    const auto five = rows_of(read_file(dir / "out" / "ax_5_srs.txt"));
    // 2e-6: two roundings to 7 digits (5e-7 each) and products rounded
    // differently for 5 x than for 1 x (a few 1e-16).
    ASSERT_EQ(one.size(), 40u);  // 100 Hz to 100 2^(39/12) = 952 Hz
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(five[i].f, one[i].f);
        EXPECT_NEAR(five[i].peaks[0], 5 * one[i].peaks[0], 2e-6 * five[i].peaks[0]);
    }
    const std::string svg = read_file(dir / "out" / "srs.svg");
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_NE(svg.find("Accel X (g), maximax"), std::string::npos);
}

TEST(channels, without_a_header_are_numbered_in_the_current_folder)
{
    scratch_dir dir;
    write_file(dir / "rec.txt", "0 1 2\n1e-4 0 0\n");
    const tool_result r = run_srs(dir, "--fmin 100 --fmax 100 rec.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quorvane-srs: wrote channel_1_srs.txt\nquorvane-srs: wrote channel_2_srs.txt\n");
    EXPECT_EQ(rows_of(read_file(dir / "channel_2_srs.txt")).size(), 1u);
}

TEST(one_channel, goes_to_standard_output_or_to_the_file_named)
{
    scratch_dir dir;
    write_file(dir / "rec.txt", "1\n0\n0\n");
    const tool_result to_stdout = run_srs(dir, "--sample-rate 1e4 --fmin 100 --fmax 200 rec.txt");
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.err, "");
    EXPECT_EQ(rows_of(to_stdout.out).size(), 13u);
    const tool_result to_file = run_srs(dir, "--sample-rate=1e4 --fmin=100 --fmax=200 -o srs.txt rec.txt");
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "quorvane-srs: wrote srs.txt\n");
    EXPECT_EQ(read_file(dir / "srs.txt"), to_stdout.out);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"rec.txt", "srs.txt"}));
}

// "-" is standard input as the record and standard output for -o: the same
// rows as the file and the default, and no file named "-". The shell's
// redirection stands for a pipe (`cat rec.txt | quorvane-srs -`).
TEST(one_channel, dash_is_standard_input_and_standard_output)
{
    scratch_dir dir;
    write_file(dir / "rec.txt", "time acc\r\n0 1\r\n1e-4 0\r\n2e-4 0\r\n");
    const tool_result from_file = run_srs(dir, "--fmin 100 --fmax 200 rec.txt");
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_EQ(rows_of(from_file.out).size(), 13u);
    const tool_result from_stdin = run_srs(dir, "--fmin 100 --fmax 200 - < rec.txt");
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(from_stdin.out, from_file.out);
    EXPECT_EQ(from_stdin.err, "");
    const tool_result to_stdout = run_srs(dir, "--fmin 100 --fmax 200 -o - rec.txt");
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, from_file.out);
    EXPECT_EQ(to_stdout.err, "");
    const tool_result both = run_srs(dir, "--fmin=100 --fmax=200 --plot p.svg -o - -- - < rec.txt");
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, from_file.out);
    EXPECT_EQ(both.err, "quorvane-srs: wrote p.svg\n");
    EXPECT_NE(read_file(dir / "p.svg").find("SRS of standard input, Q = 10"), std::string::npos);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"p.svg", "rec.txt"}));
}

// The example record, with every option at its default: 25.6 kHz with times
// in microseconds, whose rate by its span is 25599.4 Hz. Its highest natural
// frequency is the twelfth-octave point 10 * 2^10 = 10240 Hz, 2.4e-5 above
// fs/2.5 by that rate and well within the rate's own uncertainty: 121 rows.
TEST(one_channel, the_example_record_with_the_defaults)
{
    scratch_dir dir;
    const tool_result r = run_srs(dir, std::string(QUORVANE_SOURCE_DIR) + "/examples/shock_record.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 121u);
    EXPECT_NEAR(rows.front().f, 10, 1e-9);
    EXPECT_NEAR(rows.back().f, 10240, 1e-6);
}

// The example record as spreadsheets export it where the comma is the decimal
// mark (semicolons between the values, CRLF line ends), and as a tab-separated
// export whose header names hold blanks: the same numbers, so the very same
// SRS, to the last digit.
TEST(one_channel, exports_of_the_example_record_give_its_srs)
{
    scratch_dir dir;
    const std::string source = read_file(std::filesystem::path(QUORVANE_SOURCE_DIR) / "examples" / "shock_record.csv");
    std::string semicolons, tabs;
    for (const char c : source) {
        semicolons += c == ',' ? std::string(";") : c == '.' ? std::string(",") : c == '\n' ? std::string("\r\n")
                                                                                          : std::string(1, c);
        tabs += c == ',' ? '\t' : c;
    }
    write_file(dir / "semicolons.csv", semicolons);
    write_file(dir / "tabs.txt", tabs);
    const tool_result original = run_srs(dir, std::string(QUORVANE_SOURCE_DIR) + "/examples/shock_record.csv");
    ASSERT_EQ(original.status, 0) << original.err;
    for (const char* name : {"semicolons.csv", "tabs.txt"}) {
        SCOPED_TRACE(name);
        const tool_result r = run_srs(dir, std::string("--plot srs.svg ") + name);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, original.out);
        EXPECT_NE(read_file(dir / "srs.svg").find("Accel X (g), maximax"), std::string::npos);
    }
}

// Any sample rate with the defaults: the one-column record of five samples
// at rates from 1 Hz to 10 MHz (at 200 Hz, below the default highest natural
// frequency, the series overshot the bank's limit by a rounding and the
// program aborted), and the example record with its times in milliseconds.
TEST(sample_rates, the_defaults_fit_any_rate)
{
    scratch_dir dir;
    write_file(dir / "one.txt", "0\n1\n0\n-1\n0\n");
    for (const char* fs : {"1", "50", "200", "393", "25600", "1e7"}) {
        const tool_result r = run_srs(dir, std::string("--sample-rate ") + fs + " one.txt");
        EXPECT_EQ(r.status, 0) << fs << ": " << r.err;
        EXPECT_GE(rows_of(r.out).size(), 49u) << fs;
    }
    const std::string text = read_file(std::string(QUORVANE_SOURCE_DIR) + "/examples/shock_record.csv");
    std::string ms;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at) + "\n";
        double t = 0, a = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &t, &a) == 2) {
            char row[64];
            std::snprintf(row, sizeof row, "%.6f,%.4f\n", t * 1000, a);
            line = row;
        }
        ms += line;
        at = end + 1;
    }
    write_file(dir / "ms.csv", ms);
    const tool_result r = run_srs(dir, "ms.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(rows_of(r.out).size(), 49u);
}

struct refusal {
    std::string name;
    std::string record;  // content of rec.csv
    std::string args;
    int status;
    std::string err;
};

void PrintTo(const refusal& row, std::ostream* os) { *os << row.name; }

const std::string two_channels = "time,ax,ay\n0,1,2\n2e-5,0,0\n4e-5,0,0\n";  // 50 kHz
const std::string usage_hint = "\nTry 'quorvane-srs --help' for more information.\n";

const refusal refusals[] = {
    {"no_record", two_channels, "", 2, "quorvane-srs: no record given: name the file of the acceleration record" + usage_hint},
    {"two_records", two_channels, "rec.csv other.csv", 2,
     "quorvane-srs: one record at most, not both \"rec.csv\" and \"other.csv\"" + usage_hint},
    {"unknown_option", two_channels, "--frobnicate rec.csv", 2, "quorvane-srs: unknown option \"--frobnicate\"" + usage_hint},
    {"option_without_value", two_channels, "rec.csv --q", 2, "quorvane-srs: --q needs a value" + usage_hint},
    {"q_of_a_damping_ratio_of_1", two_channels, "--q 0.5 rec.csv", 2,
     "quorvane-srs: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not \"0.5\"" +
         usage_hint},
    {"q_not_a_number", two_channels, "--q ten rec.csv", 2,
     "quorvane-srs: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not \"ten\"" +
         usage_hint},
    {"damping_of_1", two_channels, "--damping 1 rec.csv", 2,
     "quorvane-srs: --damping needs 0 (undamped) or a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000),"
     " not \"1\"" + usage_hint},
    {"damping_and_q", two_channels, "--damping 0.05 --q 10 rec.csv", 2,
     "quorvane-srs: --damping and --q exclude each other: give the damping once" + usage_hint},
    {"peak_unknown", two_channels, "--peak both rec.csv", 2,
     "quorvane-srs: --peak needs positive, negative or maximax, not \"both\"" + usage_hint},
    {"peak_and_all", two_channels, "--peak maximax --all rec.csv", 2,
     "quorvane-srs: --peak and --all exclude each other" + usage_hint},
    {"octave_0", two_channels, "--octave 0 rec.csv", 2,
     "quorvane-srs: --octave needs a whole number from 1 to 96, not \"0\"" + usage_hint},
    {"residual_negative", two_channels, "--residual -1 rec.csv", 2,
     "quorvane-srs: --residual needs auto, 0 or a length in seconds, not \"-1\"" + usage_hint},
    {"threads_0", two_channels, "--threads 0 rec.csv", 2,
     "quorvane-srs: --threads needs a whole number from 1 to 256, not \"0\"" + usage_hint},
    {"flag_with_value", two_channels, "--all=yes rec.csv", 2, "quorvane-srs: --all takes no value" + usage_hint},
    {"fmin_above_fmax", two_channels, "--fmin 100 --fmax 50 rec.csv", 2,
     "quorvane-srs: --fmin 100 Hz is above --fmax 50 Hz" + usage_hint},
    {"fmax_beyond_the_record", two_channels, "--fmax 30000 --output-dir . rec.csv", 2,
     "quorvane-srs: --fmax 30000 Hz is above what the record describes: sampled at 50000 Hz, it describes natural"
     " frequencies up to 20000 Hz (fs/2.5): give --fmax 20000 or lower" + usage_hint},
    {"fmin_above_the_default_fmax", two_channels, "--fmin 15000 rec.csv", 2,
     "quorvane-srs: --fmin 15000 Hz is above the highest natural frequency, 10240 Hz: give --fmax up to 20000 Hz"
     " (fs/2.5 for the record's 50000 Hz)" + usage_hint},
    {"residual_too_long", "0 1\n1e-4 0\n", "--residual 1e7 rec.csv", 2,
     "quorvane-srs: --residual 1e+07 s is 1e+11 samples at the record's 10000 Hz, more than 1e10: give a shorter"
     " --residual" + usage_hint},
    // The samples of a residual beyond the range of a double, named without "inf".
    {"residual_beyond_a_double", "0 1\n1e-300 0\n2e-300 0\n", "--residual 1e300 rec.csv", 2,
     "quorvane-srs: --residual 1e+300 s is more than 1e308 samples at the record's 1e+300 Hz, more than 1e10: give a"
     " shorter --residual" + usage_hint},
    // Steps of 1e-300 s: 1e300 Hz, and one period of 10 Hz after it is
    // 1e299 samples. The record's content is at fault, not an option: exit 1.
    {"residual_of_a_record_at_1e300_hz", "# 1e300 Hz\n0 1\n1e-300 0\n2e-300 0\n", "rec.csv", 1,
     "quorvane-srs: rec.csv:3: the time column steps by 1e-300 s (1e+300 Hz): the free response after the record, one"
     " period of the lowest natural frequency 10 Hz, is 1e+299 samples, more than 1e10: give the times in seconds, a"
     " higher --fmin, or --residual 0\n"},
    // A lowest natural frequency given whose period leaves the range of a double.
    {"fmin_of_1e_320", "0 1\n1e-4 0\n", "--fmin 1e-320 --octave 1 rec.csv", 2,
     "quorvane-srs: --fmin 1e-320 Hz: the free response after the record, one period of it, is beyond the range of a"
     " double at the record's 10000 Hz: give a higher --fmin, or --residual 0" + usage_hint},
    // A sample rate of 1e-308 Hz: natural frequencies up to 4e-309 Hz.
    {"sample_rate_of_1e_308", "1\n0\n0\n", "--sample-rate 1e-308 rec.csv", 2,
     "quorvane-srs: --sample-rate 1e-308 Hz: the free response after the record, one period of the lowest natural"
     " frequency 2.5025e-310 Hz, is beyond the range of a double: give a higher --sample-rate" + usage_hint},
    {"o_and_output_dir", two_channels, "-o a.txt --output-dir . rec.csv", 2,
     "quorvane-srs: -o and --output-dir exclude each other: -o names the file of a one-channel record" + usage_hint},
    {"o_with_several_channels", two_channels, "-o a.txt rec.csv", 2,
     "quorvane-srs: -o names one file, but rec.csv holds 2 channels: give --output-dir DIR (one file per channel)" +
         usage_hint},
    {"o_is_the_record", "0 1\n1e-4 0\n", "-o ./rec.csv rec.csv", 2,
     "quorvane-srs: ./rec.csv would overwrite the record" + usage_hint},
    {"plot_is_the_record", "0 1\n1e-4 0\n", "--plot rec.csv rec.csv", 2,
     "quorvane-srs: --plot rec.csv would overwrite the record" + usage_hint},
    {"plot_is_the_srs_file", "0 1\n1e-4 0\n", "-o s.txt --plot s.txt rec.csv", 2,
     "quorvane-srs: --plot s.txt would overwrite the SRS file s.txt" + usage_hint},
    // Standard input is named so in the messages.
    {"malformed_standard_input", "time,ax\n0,1\n1e-4,abc\n", "- < rec.csv", 1,
     "quorvane-srs: standard input:3: \"abc\" in column 2 is not a number\n"},
    {"o_dash_with_several_channels", two_channels, "-o - - < rec.csv", 2,
     "quorvane-srs: -o names one file, but standard input holds 2 channels: give --output-dir DIR (one file per"
     " channel)" + usage_hint},
    {"missing_record", two_channels, "absent.csv", 1, "quorvane-srs: absent.csv: No such file or directory\n"},
    {"malformed_record", "time,ax\n0,1\n1e-4,abc\n", "--plot p.svg rec.csv", 1,
     "quorvane-srs: rec.csv:3: \"abc\" in column 2 is not a number\n"},
    {"separator_that_does_not_fit", "time|ax\n0|1\n1e-4|0\n", "-o s.txt rec.csv", 1,
     "quorvane-srs: rec.csv:2: the values are separated by \"|\": separate them by blanks, tabs, commas or"
     " semicolons\n"},
    {"dropout", "0 1\n1e-4 0\n2e-4 0\n4e-4 0\n5e-4 0\n", "-o s.txt rec.csv", 1,
     "quorvane-srs: rec.csv:4: the time step 0.0002 s from the row before departs from the record's step 0.0001 s"
     " by +100 % (more than 10 %): samples are missing, or the sampling is not uniform\n"},
    // A step beyond a hundred times the record's: a factor, no percentage of
    // hundreds of digits (nor an infinite one).
    {"step_far_beyond_the_record_s", "0 1\n1e-4 0\n2e-4 0\n3e-4 0\n1e200 0\n", "-o s.txt rec.csv", 1,
     "quorvane-srs: rec.csv:5: the time step 1e+200 s from the row before is 1e+204 times the record's step 0.0001 s"
     " (more than 10 % away): samples are missing, or the sampling is not uniform\n"},
    {"step_beyond_a_double_times_the_record_s", "0 1\n1e-300 0\n2e-300 0\n3e-300 0\n1e200 0\n", "-o s.txt rec.csv",
     1,
     "quorvane-srs: rec.csv:5: the time step 1e+200 s from the row before is more than 1e308 times the record's step"
     " 1e-300 s (more than 10 % away): samples are missing, or the sampling is not uniform\n"},
    // Accelerations all subnormal: an SRS of 0 once, not theirs.
    {"subnormal_accelerations", "0 1e-320\n1e-4 0\n2e-4 -2e-320\n", "-o s.txt rec.csv", 1,
     "quorvane-srs: rec.csv: the accelerations of channel 1 are at most 2e-320 in magnitude, below 1e-250: their"
     " response would lose its precision; give them in a smaller unit\n"},
    // Within 1e250, the undamped response outgrows a double.
    {"response_beyond_a_double", "0 1e250\n1e-4 -1e250\n2e-4 1e250\n", "--damping 0 -o s.txt rec.csv", 1,
     "quorvane-srs: rec.csv: the response at 119.865 Hz exceeds the range of a double: the accelerations of channel 1"
     " are too large; nothing written: scale them down\n"},
    {"output_dir_missing", two_channels, "--output-dir absent rec.csv", 1,
     "quorvane-srs: absent: No such file or directory\n"},
    {"output_not_writable", "0 1\n1e-4 0\n", "-o absent/s.txt --plot p.svg rec.csv", 1,
     "quorvane-srs: absent/s.txt: No such file or directory\n"},
    // The SRS file is written first, under a temporary name; the plot then
    // fails, and the SRS file is taken back.
    {"plot_not_writable", "0 1\n1e-4 0\n", "-o s.txt --plot absent/p.svg rec.csv", 1,
     "quorvane-srs: absent/p.svg: No such file or directory\n"},
    {"value_beyond_1e250", "0 1e250\n1e-4 -1e251\n2e-4 1e250\n", "-o s.txt rec.csv", 1,
     "quorvane-srs: rec.csv:2: the value \"-1e251\" in column 2 is beyond 1e250 in magnitude: the response to it"
     " would exceed the range of a double\n"},
};

class cli_refusals : public ::testing::TestWithParam<refusal> {};

// Each refusal: its exit status and message, and no file written.
TEST_P(cli_refusals, end_with_the_message_and_write_nothing)
{
    const refusal& c = GetParam();
    scratch_dir dir;
    write_file(dir / "rec.csv", c.record);
    const tool_result r = run_srs(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files_in(dir), std::set<std::string>{"rec.csv"});
    EXPECT_EQ(read_file(dir / "rec.csv"), c.record);
}

INSTANTIATE_TEST_SUITE_P(table, cli_refusals, ::testing::ValuesIn(refusals), case_name());

// The one damping range of every tool (see tests/cli/cli_test.cpp), as
// quorvane-srs takes it: 0 (undamped) too. A value taken goes on to the
// record, here absent: exit status 1 and its message.
TEST(cli, damping_range)
{
    scratch_dir dir;
    for (const damping_case& c : damping_cases) {
        const std::string args = std::string(c.option) + " " + c.value;
        const tool_result r = run_srs(dir, args + " absent.csv");
        if (c.taken_undamped) {
            EXPECT_EQ(r.status, 1) << args;
            EXPECT_EQ(r.err, "quorvane-srs: absent.csv: No such file or directory\n") << args;
        } else {
            EXPECT_EQ(r.status, 2) << args;
            EXPECT_EQ(r.err, damping_refusal("quorvane-srs", c, true)) << args;
        }
    }
    // The plot's title at the edges: Q as a finite number.
    write_file(dir / "rec.csv", "0 1\n1e-4 0\n2e-4 0\n");
    for (const auto& [args, title] : {std::pair{"--q 1000", "Q = 1000"}, std::pair{"--damping 0.999", "Q = 0.5005"},
                                      std::pair{"--damping 0", "undamped"}}) {
        const tool_result r = run_srs(dir, std::string(args) + " --fmin 100 --fmax 1000 -o s.txt --plot p.svg rec.csv");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = read_file(dir / "p.svg");
        EXPECT_NE(svg.find(std::string("SRS of rec.csv, ") + title + "<"), std::string::npos) << args;
        EXPECT_EQ(svg.find("inf"), std::string::npos) << args;
        EXPECT_EQ(svg.find("nan"), std::string::npos) << args;
    }
}

// Memory that cannot be had, under a cap on the address space: a record
// larger than the cap is refused before it is read; one that fits as text but
// not as samples (2 characters a value, 8 bytes a sample) ends with a
// message, not an abort. Both exit 1, with nothing written.
TEST(memory, refused_or_a_message_under_a_cap)
{
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs ulimit -v, which the sanitizers' reserved memory cannot run under";
#else
    scratch_dir dir;
    std::string zeros;
    for (int i = 0; i < 4000000; ++i) zeros += "0\n";
    write_file(dir / "zeros.txt", zeros);  // 8 MB of text, 32 MB of samples
    const std::string args = "--threads 1 --sample-rate 1000 -o srs.txt zeros.txt";
    const tool_result refused = run_tool_capped(QUORVANE_SRS_EXE, dir, args, 6000);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quorvane-srs: zeros.txt: the record is 8 MB, and its samples take about as much memory;"
                           " this process may use 6.14 MB: give a record of at most 6.14 MB (split it, or give it fewer"
                           " channels)\n");
    const tool_result short_of_memory = run_tool_capped(QUORVANE_SRS_EXE, dir, args, 20000);
    EXPECT_EQ(short_of_memory.status, 1);
    EXPECT_EQ(short_of_memory.err, "quorvane-srs: not enough memory for this job: give fewer --threads, a shorter record,"
                                   " fewer channels or fewer natural frequencies (--fmin, --fmax, --octave)\n");
    // The same where the readers' workers run short: their failure reaches the tool.
    const tool_result workers = run_tool_capped(
        QUORVANE_SRS_EXE, dir, "--threads 4 --sample-rate 1000 -o srs.txt zeros.txt", 40000);
    EXPECT_EQ(workers.status, 1);
    EXPECT_EQ(workers.err, short_of_memory.err);
    EXPECT_FALSE(std::filesystem::exists(dir / "srs.txt"));
    // With room, the same run.
    const tool_result done = run_tool_capped(QUORVANE_SRS_EXE, dir, args, 400000);
    EXPECT_EQ(done.status, 0) << done.err;
#endif
}

TEST(cli, help_and_version)
{
    scratch_dir dir;
    const tool_result help = run_srs(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quorvane-srs [options] RECORD\n", 0), 0u) << help.out;
    for (const char* option : {"--q Q", "--damping R", "--octave N", "--fmin F", "--fmax F", "--peak KIND", "--all",
                               "--residual R", "--remove-mean", "--sample-rate FS", "-o FILE", "--output-dir DIR",
                               "--plot FILE.svg", "--threads N", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const tool_result version = run_srs(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvane-srs 1.2\n");
}

// The whole chain: the SRS of a 1 ms half-sine of 100 G at 51.2 kHz, written
// with the defaults (Q = 10, 10 Hz to 10240 Hz on the twelfth-octave grid),
// taken by quorvane as it stands (answers on standard input), and the run's
// files by quorvane-report.
// All or nothing: a target that cannot be written is found before the work,
// and no file of the run is written, nor any earlier one replaced.
TEST(all_or_nothing, a_target_in_the_way_writes_nothing)
{
    scratch_dir dir;
    write_file(dir / "rec.csv", "time,a,b\n0,1,2\n1e-4,0,0\n2e-4,0,0\n");
    std::filesystem::create_directory(dir / "part");
    write_file(dir / "part" / "a_srs.txt", "earlier");
    std::filesystem::create_directory(dir / "part" / "b_srs.txt");
    const tool_result channels = run_srs(dir, "--output-dir part --fmin 100 --fmax 1000 rec.csv");
    EXPECT_EQ(channels.status, 1);
    EXPECT_EQ(channels.err, "quorvane-srs: " + (std::filesystem::path("part") / "b_srs.txt").string() + ": Is a directory\n");
    EXPECT_EQ(read_file(dir / "part" / "a_srs.txt"), "earlier");
    std::set<std::string> in_part;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "part")) in_part.insert(entry.path().filename().string());
    EXPECT_EQ(in_part, (std::set<std::string>{"a_srs.txt", "b_srs.txt"}));

    write_file(dir / "one.csv", "0 1\n1e-4 0\n");
    std::filesystem::create_directory(dir / "dir.svg");
    const tool_result plot = run_srs(dir, "-o x.txt --plot dir.svg one.csv");
    EXPECT_EQ(plot.status, 1);
    EXPECT_EQ(plot.err, "quorvane-srs: dir.svg: Is a directory\n");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"rec.csv", "one.csv", "part", "dir.svg"}));
}

// Channel names that would name one file twice: every channel gets a file of
// its own, also where a name made unique ("a" -> "a_3") is another channel's
// own name, and where names differ in case only (one file on Windows).
TEST(channels, never_share_a_file)
{
    struct row {
        const char* header;
        std::vector<std::string> files;
    };
    const row rows[] = {
        {"time,a,a_3,a", {"a_srs.txt", "a_3_srs.txt", "a_3_2_srs.txt"}},
        {"time,ax,AX", {"ax_srs.txt", "AX_2_srs.txt"}},
    };
    for (const row& r : rows) {
        scratch_dir dir;
        // Channel k holds k at the first sample: its SRS is k times the first's.
        std::string first_row = "0", zeros = "";
        for (std::size_t k = 0; k < r.files.size(); ++k) {
            first_row += ',';
            first_row += std::to_string(k + 1);
            zeros += ",0";
        }
        write_file(dir / "c.csv", std::string(r.header) + "\n" + first_row + "\n1e-4" + zeros + "\n2e-4" + zeros + "\n");
        const tool_result result = run_srs(dir, "--output-dir . --fmin 100 --fmax 1000 c.csv");
        ASSERT_EQ(result.status, 0) << result.err;
        std::set<std::string> expected{"c.csv"};
        expected.insert(r.files.begin(), r.files.end());
        EXPECT_EQ(files_in(dir), expected) << r.header;
        const auto first = rows_of(read_file(dir / r.files[0]));
        for (std::size_t k = 1; k < r.files.size(); ++k) {
            const auto scaled = rows_of(read_file(dir / r.files[k]));
            ASSERT_EQ(scaled.size(), first.size()) << r.files[k];
            // 2e-6: two roundings to 7 digits, as in the test of the header names.
            EXPECT_NEAR(scaled[0].peaks.at(0), static_cast<double>(k + 1) * first[0].peaks.at(0),
                        2e-6 * scaled[0].peaks.at(0))
                << r.files[k];
        }
    }
}

// A header from an older recorder: Latin-1 (a superscript 2 as the byte
// 0xB2) and a control byte. The plot must be valid UTF-8 XML all the same.
TEST(plot, is_valid_xml_whatever_bytes_the_names_hold)
{
    scratch_dir dir;
    write_file(dir / "rec.csv", "time,Accel (m/s\xb2),b\x01" "c\n0,1,2\n1e-4,0,0\n2e-4,0,0\n");
    const tool_result result = run_srs(dir, "--output-dir . --fmin 100 --fmax 1000 --plot p.svg rec.csv");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string svg = read_file(dir / "p.svg");
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_NE(svg.find(">Accel (m/s\xEF\xBF\xBD), maximax<"), std::string::npos);
    EXPECT_NE(svg.find(">bc, maximax<"), std::string::npos);
#ifdef QUORVANE_PYTHON
    // A real XML parser, too.
    const std::string parse = quoted(QUORVANE_PYTHON) +
                              " -c \"import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])\" " + quoted(dir / "p.svg");
    EXPECT_EQ(system_status(parse), 0);
#endif
}

TEST(chain, record_to_srs_to_psd_to_report)
{
    scratch_dir dir;
    write_file(dir / "pulse.txt", half_sine(100, 0.001, 51200, 0.02));
    const tool_result srs = run_srs(dir, "-o srs.txt pulse.txt");
    ASSERT_EQ(srs.status, 0) << srs.err;
    const std::vector<srs_row> ours = rows_of(read_file(dir / "srs.txt"));
    ASSERT_EQ(ours.size(), 121u);

    const run_result run = run_quorvane(dir, "srs.txt\n1\n2\n10\n");
    ASSERT_EQ(run.status, 0) << run.transcript;
    EXPECT_NE(run.transcript.find("number of input points = 121"), std::string::npos) << run.transcript;
    // quorvane's grid is ours: the frequencies are written to the last digit
    // that tells the double, so quorvane's grid, laid from the first one by
    // the same products, meets each. srs.int holds grid points 1 to last,
    // each the frequency and value of our row to its 5 significant digits (a
    // half-unit of the 5th digit: 5e-5 relative), and one more point above
    // the last frequency.
    const std::vector<srs_row> grid = rows_of(read_file(dir / "srs.int"));
    ASSERT_EQ(grid.size(), 121u);
    for (std::size_t i = 1; i < ours.size(); ++i) {
        EXPECT_NEAR(grid[i - 1].f, ours[i].f, 5e-5 * ours[i].f) << i;
        EXPECT_NEAR(grid[i - 1].peaks.at(0), ours[i].peaks.at(0), 5e-5 * ours[i].peaks.at(0)) << i;
    }

    const std::string report =
        in_folder(dir.path()) + quoted(QUORVANE_REPORT_EXE) + " --q 10 > report.txt 2> report.err";
    ASSERT_EQ(system_status(report), 0) << read_file(dir / "report.err");
    const std::string text = read_file(dir / "report.txt");
    EXPECT_NE(text.find("Grid: "), std::string::npos) << text;
    EXPECT_NE(text.find("twelfth octave, 10 Hz to "), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::test
