// The record reader: the shapes of table it takes, and the refusals, each
// with its message checked exactly. Every case runs on the text in memory and
// on a file read in blocks of a few bytes (lines cut by a block's end are
// read as any other), each by one thread and by two and three side by side
// (stretches cut at every place the lines allow give the same record and the
// same message).
#include "srs/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace qv::srs {
namespace {

using test::case_name;

constexpr const char* record_name = "rec.csv";

struct shape_case {
    std::string name;
    std::string text;
    double sample_rate;                           // the --sample-rate option; 0 = a time column
    std::vector<std::string> names;
    std::vector<std::vector<double>> channels;
    double fs;                                    // Hz
    double t0;                                    // s
};

void PrintTo(const shape_case& row, std::ostream* os) { *os << row.name; }

// Times of a 51.2 kHz recorder printed with microseconds ("%.6f"): the steps
// are 19 or 20 us around the true 19.53 us, as text exports write them.
std::string rounded_times(int rows)
{
    std::string text = "time,acc\n";
    char line[64];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "%.6f,%d\n", i / 51200.0, i % 7);
        text += line;
    }
    return text;
}

std::vector<double> seven_cycle(int rows)
{
    std::vector<double> v;
    for (int i = 0; i < rows; ++i) v.push_back(i % 7);
    return v;
}

const shape_case shape_cases[] = {
    {"csv_with_header", "time,ax,ay\n0,1,2\n0.001,3,4\n0.002,5,6\n", 0, {"ax", "ay"}, {{1, 3, 5}, {2, 4, 6}}, 1000, 0},
    {"blanks_without_header", "0 1\n0.5 2\n1.0 3\n", 0, {""}, {{1, 2, 3}}, 2, 0},
    {"tabs_comments_blank_lines", "# recorder 7\n# unit g\n\ntime\tacc\n# mid\n2\t1\n\n2.25\t-2\n2.5\t+3e0\n", 0,
     {"acc"}, {{1, -2, 3}}, 4, 2},
    {"crlf", "t,a\r\n0,1\r\n0.1,2\r\n0.2,4\r\n", 0, {"a"}, {{1, 2, 4}}, 10, 0},
    {"one_column_with_sample_rate", "acc\n1\n-2\n3.5\n", 100, {"acc"}, {{1, -2, 3.5}}, 100, 0},
    {"one_column_without_header", "1\n2\n", 8, {""}, {{1, 2}}, 8, 0},
    {"header_names_the_channels_only", "ax ay\n0 1 2\n1 3 4\n", 0, {"ax", "ay"}, {{1, 3}, {2, 4}}, 1, 0},
    {"quoted_names_with_blanks", "\"Time (s)\", \"Accel X (g)\"\n0, 1\n1 , 2\n", 0, {"Accel X (g)"}, {{1, 2}}, 1, 0},
    {"byte_order_mark", "\xEF\xBB\xBFt,a\n0,1\n1,2\n", 0, {"a"}, {{1, 2}}, 1, 0},
    {"no_line_end_at_the_end", "0 1\n1 2", 0, {""}, {{1, 2}}, 1, 0},
    {"leading_blanks_and_comment", "  # note\n   0   1\n\t1\t2   \n", 0, {""}, {{1, 2}}, 1, 0},
    {"value_below_the_double_range", "0 1e-400\n1 2\n", 0, {""}, {{0, 2}}, 1, 0},
    // The sample rate comes from the span of the time column: rounding to a
    // microsecond moves the last time by at most 0.5 us in 199/51200 s, so
    // fs is exact to 1.3e-4 relative (checked to 2e-4 below).
    {"times_rounded_to_microseconds", rounded_times(200), 0, {"acc"}, {seven_cycle(200)}, 51200, 0},
    // Steps of 0.95 and 1.05 s: 10.5 % apart, yet each within 10 % of their median.
    {"steps_within_the_tolerance_of_their_median", "0 1\n0.95 2\n2 3\n2.95 4\n4 5\n", 0, {""}, {{1, 2, 3, 4, 5}}, 1, 0},
    // Exports: a tab-separated header splits at tabs, so names may hold
    // blanks; where the split at tabs does not match the rows, at blanks.
    {"tab_header_names_with_blanks", "Time (s)\tAccel X (g)\tAccel Y (g)\r\n0\t1\t2\r\n0.5\t3\t4\r\n", 0,
     {"Accel X (g)", "Accel Y (g)"}, {{1, 3}, {2, 4}}, 2, 0},
    {"tab_header_of_the_channels_alone", "Accel X\tAccel Y\n0\t1\t2\n1\t3\t4\n", 0, {"Accel X", "Accel Y"},
     {{1, 3}, {2, 4}}, 1, 0},
    // A header of tabs and blanks that names every column by its blanks reads
    // as it did before tabs were taken apart.
    {"tab_and_blanks_in_the_header", "t\tax ay\n0\t1\t2\n1\t3\t4\n", 0, {"ax", "ay"}, {{1, 3}, {2, 4}}, 1, 0},
    // Commas inside double quotes belong to the name; two quotes stand for one.
    {"quoted_names_with_commas", "\"Time, s\",\"Accel, X (g)\", \"say \"\"hi\"\"\"\n0,1,2\n1,3,4\n", 0,
     {"Accel, X (g)", "say \"hi\""}, {{1, 3}, {2, 4}}, 1, 0},
    // Semicolons between the values, decimal commas in them: 0,0125 s steps.
    {"semicolons_and_decimal_commas",
     "Zeit (s);Beschl. X, Y (g);Z\r\n0,0000;1,5;-2,25\r\n0,0125;+3,0E1;4\r\n0,0250 ; 5,5 ;6\r\n", 0,
     {"Beschl. X, Y (g)", "Z"}, {{1.5, 30, 5.5}, {-2.25, 4, 6}}, 80, 0},
    {"semicolons_without_a_header", "0;1\n1;2\n", 0, {""}, {{1, 2}}, 1, 0},
    {"header_by_semicolons_rows_by_blanks", "t;a;b\n0 1 2\n1 3 4\n", 0, {"a", "b"}, {{1, 3}, {2, 4}}, 1, 0},
};

class record_shapes : public ::testing::TestWithParam<shape_case> {};

// The record from the text, and from a file read in blocks of 5 bytes.
void check_shape(const shape_case& c, const record& rec)
{
    EXPECT_EQ(rec.names, c.names);
    ASSERT_EQ(rec.channels.size(), c.channels.size());
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
        EXPECT_EQ(std::vector<double>(rec.channels[i].begin(), rec.channels[i].end()), c.channels[i]);
    }
    // 2e-4 relative: the rounded times of the last case (see there); the other
    // cases' times are exact to a few units of 1e-16.
    EXPECT_NEAR(rec.fs, c.fs, 2e-4 * c.fs);
    EXPECT_EQ(rec.t0, c.t0);
}

TEST_P(record_shapes, reads_the_channels_and_the_sample_rate)
{
    const shape_case& c = GetParam();
    test::scratch_dir dir;
    const std::string path = (dir / record_name).string();
    test::write_file(path, c.text);
    for (int threads : {1, 2, 3}) {
        qv::parallel::pool pool(static_cast<unsigned>(threads));
        SCOPED_TRACE("threads " + std::to_string(threads));
        record rec;
        std::string error;
        ASSERT_TRUE(parse_record(c.text, record_name, record_format{c.sample_rate, &pool}, rec, error)) << error;
        check_shape(c, rec);
        for (const std::size_t block : {std::size_t{5}, std::size_t{64}}) {
            record from_file;
            ASSERT_TRUE(read_record(path, record_format{c.sample_rate, &pool}, from_file, error, block)) << error;
            check_shape(c, from_file);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(table, record_shapes, ::testing::ValuesIn(shape_cases), case_name());

struct refusal_case {
    std::string name;
    std::string text;
    double sample_rate;
    std::string message;  // after "rec.csv"
};

void PrintTo(const refusal_case& row, std::ostream* os) { *os << row.name; }

// After the header line "t a", rows "i 1" for i from 0 to n - 1 (row i on
// line i + 2), with the rows of `replaced` in their place.
std::string many_rows(int n, const std::map<int, std::string>& replaced)
{
    std::string text = "t a\n";
    for (int i = 0; i < n; ++i) {
        const auto at = replaced.find(i);
        text += (at != replaced.end() ? at->second : std::to_string(i) + " 1") + "\n";
    }
    return text;
}

const refusal_case refusal_cases[] = {
    {"text_in_a_number_column", "t,a\n0,1\n0.1,abc\n", 0, ":3: \"abc\" in column 2 is not a number"},
    {"text_after_a_number", "0 1\n1 2x\n", 0, ":2: \"2x\" in column 2 is not a number"},
    {"hexadecimal", "0 1\n1 0x10\n", 0, ":2: \"0x10\" in column 2 is not a number"},
    {"two_signs", "0 1\n1 +-2\n", 0, ":2: \"+-2\" in column 2 is not a number"},
    {"header_again_in_the_middle", "t a\n0 1\nt a\n", 0, ":3: \"t\" in column 1 is not a number"},
    {"not_a_number", "0 1\n1 nan\n", 0,
     ":2: the value \"nan\" in column 2 is not a finite number (inf, nan, or beyond 1e308)"},
    {"infinite_time", "inf 1\n1 2\n", 0,
     ":1: the value \"inf\" in column 1 is not a finite number (inf, nan, or beyond 1e308)"},
    {"beyond_the_double_range", "0 1e400\n1 2\n", 0,
     ":1: the value \"1e400\" in column 2 is not a finite number (inf, nan, or beyond 1e308)"},
    {"beyond_1e250", "0 1\n1 -2e250\n", 0,
     ":2: the value \"-2e250\" in column 2 is beyond 1e250 in magnitude: the response to it would exceed the"
     " range of a double"},
    {"short_row", "0 1 2\n1 3\n", 0, ":2: 2 values in a row, where the rows before hold 3: the row is cut short"},
    {"long_row", "0 1\n1 2 3\n", 0, ":2: 3 values in a row, where the rows before hold 2"},
    {"empty_column", "0,1,2\n1,,2\n", 0,
     ":2: column 2 is empty: two commas with nothing between, or a comma at the start or end of the line"},
    {"comma_at_the_end", "0,1\n1,2,\n", 0,
     ":2: column 3 is empty: two commas with nothing between, or a comma at the start or end of the line"},
    {"repeated_time", "0 1\n1 2\n1 3\n", 0,
     ":3: the time 1 s is not after the time 1 s of the row before: time must increase from row to row"},
    {"time_going_back", "0 1\n1 2\n0.5 3\n", 0,
     ":3: the time 0.5 s is not after the time 1 s of the row before: time must increase from row to row"},
    {"one_sample_missing", "0 1\n1 1\n2 1\n4 1\n5 1\n", 0,
     ":4: the time step 2 s from the row before departs from the record's step 1 s by +100 % (more than 10 %):"
     " samples are missing, or the sampling is not uniform"},
    // The line of the row after comments and blank lines in the middle.
    {"gap_after_comments", "# c\n0 1\n1 1\n# gap\n\n2 1\n4 1\n5 1\n6 1\n", 0,
     ":7: the time step 2 s from the row before departs from the record's step 1 s by +100 % (more than 10 %):"
     " samples are missing, or the sampling is not uniform"},
    // 11 % early: just beyond the tolerance of 10 %.
    {"step_beyond_the_jitter_tolerance", "0 1\n1 1\n2 1\n2.89 1\n3.89 1\n", 0,
     ":4: the time step 0.89 s from the row before departs from the record's step 1 s by -11 % (more than 10 %):"
     " samples are missing, or the sampling is not uniform"},
    // Long enough that each stretch read side by side holds rows: the error in
    // the first stretch, not a later one, is reported.
    {"first_of_two_errors", many_rows(60, {{12, "12 x"}, {50, "50 y"}}), 0, ":14: \"x\" in column 2 is not a number"},
    {"time_back_among_many_rows", many_rows(60, {{30, "0.5 1"}}), 0,
     ":32: the time 0.5 s is not after the time 29 s of the row before: time must increase from row to row"},
    {"header_longer_than_the_rows", "t,a,b\n0,1\n1,2\n", 0,
     ":1: the header names 3 columns, but the first row (line 2) holds 2 values"},
    {"two_columns_with_sample_rate", "0 1\n1 2\n", 100,
     ":1: 2 values in a row: with --sample-rate the file holds one column of accelerations (without"
     " --sample-rate, the first column is the time)"},
    {"one_column_without_sample_rate", "1\n2\n", 0,
     ":1: one value in a row: a row holds the time (s) and one or more accelerations (for a column of"
     " accelerations alone, give --sample-rate FS)"},
    {"empty_file", "", 0, ": no samples: the file holds no row of numbers"},
    {"header_and_comments_only", "# c\ntime,acc\n\n", 0, ": no samples: the file holds no row of numbers"},
    {"one_sample", "0 1\n", 0, ": one sample: a record needs at least two"},
    {"utf16", std::string("\xFF\xFEt\0,\0a\0\n\0", 10), 0,
     ": the file is UTF-16 text (saved as \"Unicode text\"); save it as plain text or UTF-8 text and give it"
     " again"},
    {"control_characters_shown_as_question_marks", std::string("0 1\n1 2\0\x01\n", 10), 0,
     ":2: \"2??\" in column 2 is not a number"},
    // Where semicolons separate the values the decimal mark is the comma: a
    // point may group thousands, and is refused.
    {"decimal_point_between_semicolons", "t;a\n0;1,5\n1;2.5\n", 0,
     ":3: \"2.5\" in column 2 is not a number: where semicolons separate the values, the decimal mark is the comma"},
    {"thousands_between_semicolons", "0;1\n1;1.234,5\n", 0, ":2: \"1.234,5\" in column 2 is not a number"},
    {"empty_column_between_semicolons", "0;1;2\n1;;2\n", 0,
     ":2: column 2 is empty: two semicolons with nothing between, or a semicolon at the start or end of the line"},
    {"comma_row_in_a_semicolon_file", "0;1\n1,2\n", 0, ":2: 1 value in a row, where the rows before hold 2: the row is"
                                                             " cut short"},
    // No separator that fits: the one found and the ones expected.
    {"values_separated_by_bars", "time|acc\n0|1\n1|2\n", 0,
     ":2: the values are separated by \"|\": separate them by blanks, tabs, commas or semicolons"},
    {"column_separated_by_slashes", "1/2\n3/4\n", 100,
     ":2: the values are separated by \"/\": separate them by blanks, tabs, commas or semicolons"},
    {"decimal_commas_between_tabs", "time\tacc\n0,0125\t1,5\n", 0,
     ":1: the header names 2 columns separated by tabs, but the first row (line 2) holds 4 values separated by"
     " commas and tabs: separate both alike (a decimal comma is read where semicolons separate the values)"},
    {"header_by_commas_rows_by_semicolons", "t,a,b\n0;1,5\n1;2,5\n", 0,
     ":1: the header names 3 columns separated by commas, but the first row (line 2) holds 2 values separated by"
     " semicolons: separate both alike"},
    {"semicolon_header_longer_than_the_rows", "t;a;b;c\n0 1 2\n1 3 4\n", 0,
     ":1: the header names 4 columns separated by semicolons, but the first row (line 2) holds 3 values separated by"
     " blanks: separate both alike"},
};

class record_refusals : public ::testing::TestWithParam<refusal_case> {};

TEST_P(record_refusals, name_the_file_and_line)
{
    const refusal_case& c = GetParam();
    test::scratch_dir dir;
    const std::string path = (dir / record_name).string();
    test::write_file(path, c.text);
    for (int threads : {1, 2, 3}) {
        qv::parallel::pool pool(static_cast<unsigned>(threads));
        SCOPED_TRACE("threads " + std::to_string(threads));
        record rec;
        std::string error;
        EXPECT_FALSE(parse_record(c.text, record_name, record_format{c.sample_rate, &pool}, rec, error));
        EXPECT_EQ(error, record_name + c.message);
        for (const std::size_t block : {std::size_t{3}, std::size_t{64}}) {
            error.clear();
            EXPECT_FALSE(read_record(path, record_format{c.sample_rate, &pool}, rec, error, block));
            EXPECT_EQ(error, path + c.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(table, record_refusals, ::testing::ValuesIn(refusal_cases), case_name());

TEST(read_record, names_a_missing_file)
{
    test::scratch_dir dir;
    const std::string path = (dir / "absent.csv").string();
    record rec;
    std::string error;
    EXPECT_FALSE(read_record(path, {}, rec, error));
    EXPECT_EQ(error, path + ": No such file or directory");
}

// A line longer than the block is read whole: the buffer grows to hold it.
TEST(read_record, takes_a_line_longer_than_a_block)
{
    test::scratch_dir dir;
    const std::string path = (dir / record_name).string();
    std::string wide = "0";
    std::string header = "t";
    for (int c = 0; c < 50; ++c) {
        wide.append(" ").append(std::to_string(c));
        header.append(" ch").append(std::to_string(c));
    }
    test::write_file(path, header + "\n" + wide + "\n1" + wide.substr(1) + "\n");
    record rec;
    std::string error;
    ASSERT_TRUE(read_record(path, {}, rec, error, 16)) << error;
    ASSERT_EQ(rec.channels.size(), 50u);
    EXPECT_EQ(rec.names[49], "ch49");
    EXPECT_EQ(rec.channels[49], (column{49, 49}));
}

// Every value to the bits of the C library's strtod (correctly rounded): the
// halfway cases, more digits than a double holds, subnormal numbers, the
// extremes of the exponent that the reader takes, signs.
TEST(parse_record, reads_values_to_the_bits)
{
    const char* const values[] = {
        "0.1", "-0.021891184", "1e-05", "9007199254740993", "9007199254740995", "1e23",
        "2.2250738585072011e-308", "4.9406564584124654e-324", "1e-400", "-0", "0.30000000000000004440892098500626162",
        "123456789012345678901234567890e-10", "7.3177701707893310e+15", "1e250", "-1e250", "000123.4500", ".5", "5.",
        "1E+2", "2.5e+0", "+3.25",
    };
    for (const char* v : values) {
        const std::string text = std::string("0,") + v + "\n1," + v + "\n";
        record rec;
        std::string error;
        ASSERT_TRUE(parse_record(text, record_name, {}, rec, error)) << v << ": " << error;
        const double expected = std::strtod(v, nullptr);
        EXPECT_EQ(std::memcmp(&rec.channels[0][0], &expected, sizeof expected), 0)
            << v << ": " << rec.channels[0][0] << " against " << expected;
    }
}

// The line where the time column's first step ends, for the messages about
// the record's sample rate: after comments, a header and a blank line, with
// the rows read in small blocks by several threads alike.
TEST(parse_record, names_the_line_of_the_first_step)
{
    const std::string text = "# shock\ntime,a\n\n0,1\n# mid\n1e-4,0\n2e-4,0\n";
    for (int threads : {1, 3}) {
        qv::parallel::pool pool(static_cast<unsigned>(threads));
        for (const std::size_t block : {std::size_t{5}, read_block}) {
            record rec;
            std::string error;
            ASSERT_TRUE(parse_record(text, record_name, record_format{0, &pool}, rec, error, block)) << error;
            EXPECT_EQ(rec.step_line, 6) << threads << " threads, blocks of " << block;
        }
    }
    record rec;
    std::string error;
    ASSERT_TRUE(parse_record("1\n0\n", record_name, record_format{1000, nullptr}, rec, error)) << error;
    EXPECT_EQ(rec.step_line, 0);
}

}  // namespace
}  // namespace qv::srs
