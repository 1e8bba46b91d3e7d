// What quorvane-srs writes: its natural frequencies against 2^(k/N), its rows
// against the format quorvane reads, and the file names of the channels.
#include "srs/output.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace qv::srs {
namespace {

using test::case_name;

// Each grid point is the one before times the ratio, rounded: after k steps
// the relative error is at most k half-units of rounding of the products
// (1.1e-16 each) plus k times the ratio's own rounding (below 1.1e-16
// relative), 2.7e-14 after 120 steps; checked to 5e-14.
TEST(natural_frequencies, are_the_twelfth_octave_grid_from_fmin)
{
    const std::vector<double> fn = natural_frequencies(10, 10240, 12);
    ASSERT_EQ(fn.size(), 121u);  // ten octaves, both ends included
    for (std::size_t k = 0; k < fn.size(); ++k) {
        EXPECT_NEAR(fn[k], 10 * std::pow(2.0, static_cast<double>(k) / 12), 5e-14 * fn[k]) << k;
    }
    // quorvane lays its grid the same way from the first frequency of the file.
    double f = 10;
    for (std::size_t k = 1; k < fn.size(); ++k) EXPECT_EQ(fn[k], f *= 1.0594630943592953) << k;
}

TEST(natural_frequencies, take_other_octave_fractions_and_stop_below_fmax)
{
    const std::vector<double> third = natural_frequencies(100, 1000, 3);
    ASSERT_EQ(third.size(), 10u);  // 100 Hz to 2^3 100 = 800 Hz, and 1008 Hz is above 1000 Hz
    EXPECT_NEAR(third.back(), 100 * std::pow(2.0, 3.0), 1e-12);
    EXPECT_EQ(natural_frequencies(100, 100, 12), std::vector<double>{100});
    EXPECT_EQ(natural_frequencies(1e-3, 1e30, 96).size(), max_natural_frequencies + 1);
}

TEST(defaults, stay_within_what_the_record_describes)
{
    EXPECT_EQ(default_fmax(51200), 10240);        // fs/2.5 = 20480 Hz: the usual upper end
    EXPECT_DOUBLE_EQ(default_fmax(10000), 4000 * 1.001);  // fs/2.5 and the rate's slack
    // 25.6 kHz with times in microseconds: 1023 steps over 0.039961 s.
    EXPECT_EQ(default_fmax(1023 / 0.039961), 10240);
    EXPECT_EQ(natural_frequencies(10, default_fmax(1023 / 0.039961), 12).size(), 121u);
    EXPECT_EQ(default_fmin(default_fmax(51200)), 10);
    EXPECT_DOUBLE_EQ(default_fmin(default_fmax(100)), 40 * 1.001 / 16);  // four octaves
}

// The default range at sample rates from 1 Hz to 10 MHz (and --fmax at the
// highest that the record describes): every natural frequency within what
// the bank takes, however the grid's products round, and the bank runs.
TEST(defaults, fit_the_bank_at_every_sample_rate)
{
    const std::vector<double> x = {0, 1, 0, -1, 0, 0.5, 0.25, 0};
    for (const double fs : {1.0, 3.7, 50.0, 200.0, 393.0, 1000.0, 25599.4, 25600.0, 1e5, 1e6, 1e7}) {
        for (const double fmax : {default_fmax(fs), highest_natural_frequency(fs)}) {
            const std::vector<double> fn = natural_frequencies(default_fmin(fmax), fmax, 12);
            ASSERT_FALSE(fn.empty()) << fs;
            for (const double f : fn) EXPECT_LE(f, response::natural_frequency_limit(fs)) << fs;
            response::bank_options opt;
            const std::vector<response::peak_pair> p = response::shock_response(x, fs, fn, opt);
            for (const auto& q : p) EXPECT_TRUE(std::isfinite(q.pos) && std::isfinite(q.neg) && q.pos > 0) << fs;
        }
    }
}

// 0.1 + 0.2 = 0.30000000000000004, the best-known double that needs 17 digits.
TEST(srs_rows, are_what_quorvane_reads)
{
    const std::vector<double> fn{10, 0.1 + 0.2};
    const std::vector<response::peak_pair> peaks{{1.5, 2.25}, {1.23456789, 0}};
    EXPECT_EQ(srs_rows(fn, peaks, peak_kind::maximax), "10 2.25\n0.30000000000000004 1.234568\n");
    EXPECT_EQ(srs_rows(fn, peaks, peak_kind::positive), "10 1.5\n0.30000000000000004 1.234568\n");
    EXPECT_EQ(srs_rows(fn, peaks, peak_kind::negative), "10 2.25\n0.30000000000000004 0\n");
    EXPECT_EQ(srs_rows(fn, peaks, peak_kind::all), "10 1.5 2.25 2.25\n0.30000000000000004 1.234568 0 1.234568\n");
}

// Every frequency of the grid, read back as quorvane reads it ("%lf"), is the
// very double of the grid: quorvane's grid, laid from the first, meets each.
TEST(srs_rows, give_back_the_frequencies_exactly)
{
    const std::vector<double> fn = natural_frequencies(10, 10240, 12);
    const std::vector<response::peak_pair> peaks(fn.size(), {1, 1});
    const std::string text = srs_rows(fn, peaks, peak_kind::maximax);
    std::size_t at = 0;
    for (double f : fn) {
        double read = 0, peak = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%lf %lf", &read, &peak), 2);
        EXPECT_EQ(read, f);
        at = text.find('\n', at) + 1;
    }
    EXPECT_EQ(at, text.size());
}

struct name_case {
    std::string name;
    std::string header;
    std::size_t index;
    std::string file;
};

void PrintTo(const name_case& row, std::ostream* os) { *os << row.name; }

const name_case name_cases[] = {
    {"plain", "ax", 1, "ax_srs.txt"},
    {"blanks_and_brackets", "Accel X (g)", 2, "Accel_X__g__srs.txt"},
    {"path_up_and_out", "../etc/passwd", 1, "_etc_passwd_srs.txt"},
    {"windows_path", "C:\\data\\ay", 1, "C__data_ay_srs.txt"},
    {"dots_only", "..", 3, "channel_3_srs.txt"},
    {"empty", "", 4, "channel_4_srs.txt"},
    {"hidden_file", ".az", 1, "az_srs.txt"},
    {"windows_device", "con", 1, "_con_srs.txt"},
    {"windows_device_with_extension", "NUL.x", 1, "_NUL.x_srs.txt"},
    {"utf8_letters", "Beschl. \xC3\xA4", 1, "Beschl.____srs.txt"},
    {"long", std::string(100, 'a'), 1, std::string(64, 'a') + "_srs.txt"},
};

class channel_names : public ::testing::TestWithParam<name_case> {};

TEST_P(channel_names, are_safe_file_names)
{
    const name_case& c = GetParam();
    EXPECT_EQ(channel_file_name(c.header, c.index), c.file);
}

INSTANTIATE_TEST_SUITE_P(table, channel_names, ::testing::ValuesIn(name_cases), case_name());

// Channel names that would give one file twice: each channel must keep a file
// of its own, also where a name made unique meets another channel's own name,
// and where two names differ in case only (one file on Windows).
TEST(channel_file_names, never_collide)
{
    struct row {
        std::vector<std::string> names;
        std::vector<std::string> files;
    };
    const row rows[] = {
        {{"a", "a"}, {"a_srs.txt", "a_2_srs.txt"}},
        {{"a", "a_3", "a"}, {"a_srs.txt", "a_3_srs.txt", "a_3_2_srs.txt"}},
        {{"a", "a", "a_2"}, {"a_srs.txt", "a_2_2_srs.txt", "a_2_srs.txt"}},
        {{"ax", "AX"}, {"ax_srs.txt", "AX_2_srs.txt"}},
        {{"a b", "a_b", "A?B"}, {"a_b_srs.txt", "a_b_2_srs.txt", "A_B_3_srs.txt"}},
        {{"", "channel_1"}, {"channel_1_srs.txt", "channel_1_2_srs.txt"}},
    };
    for (const row& r : rows) {
        const std::vector<std::string> files = channel_file_names(r.names);
        EXPECT_EQ(files, r.files);
        std::set<std::string> folded;
        for (std::string f : files) {
            for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            folded.insert(f);
        }
        EXPECT_EQ(folded.size(), files.size());
    }
}

}  // namespace
}  // namespace qv::srs
