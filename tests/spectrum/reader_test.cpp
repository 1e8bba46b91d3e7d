#include "spectrum/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "quorvane/steps.h"
#include "support.h"

namespace qv {
namespace {

using test::file_with;

// What the reader returns for a file of `content` ("<folder>": a folder opened as a file), named srs.txt.
struct reading {
    bool read = false;
    spectrum::srs_table table;
    std::string refusal;
};
reading read_text(const std::string& content)
{
    reading r;
    std::FILE* file = content == "<folder>" ? std::fopen(".", "rb") : file_with(content);
    if (file == nullptr) {
        ADD_FAILURE() << "no file to read";
        return r;
    }
    r.read = spectrum::read_dialogue_srs(file, "srs.txt", r.table, r.refusal);
    std::fclose(file);
    return r;
}

struct point {
    double f, a;
};

struct reader_case {
    const char* name;
    std::string content;
    std::vector<point> table;
    double lastf;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the
// namespace of the struct. Without it a failure would print the row as raw bytes.
void PrintTo(const reader_case& row, std::ostream* os) { *os << row.name; }

class reader_cases : public ::testing::TestWithParam<reader_case> {};

TEST_P(reader_cases, fills_the_input_table)
{
    const reader_case& c = GetParam();
    const reading r = read_text(c.content);
    ASSERT_TRUE(r.read) << r.refusal;
    EXPECT_EQ(r.refusal, "");
    ASSERT_EQ(r.table.freq.size(), c.table.size());
    ASSERT_EQ(r.table.accel.size(), c.table.size());
    for (std::size_t k = 0; k < c.table.size(); ++k) {
        EXPECT_EQ(r.table.freq[k], c.table[k].f) << "point " << k;
        EXPECT_EQ(r.table.accel[k], c.table[k].a) << "point " << k;
    }
    EXPECT_EQ(r.table.freq.back(), c.lastf);
}

// The dialogue's step on the reader: the table into the record, the file
// closed, and the count line.
TEST_P(reader_cases, the_dialogue_step_fills_its_record)
{
    const reader_case& c = GetParam();
    auto st = make_state();
    st->pFile[0] = file_with(c.content);
    testing::internal::CaptureStdout();
    read_input(*st);
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(st->n_ref, static_cast<long>(c.table.size()));
    for (std::size_t k = 0; k < c.table.size(); ++k) {
        EXPECT_EQ(st->f_ref[k], c.table[k].f) << "point " << k;
        EXPECT_EQ(st->a_ref[k], c.table[k].a) << "point " << k;
    }
    EXPECT_EQ(st->lastf, c.lastf);
    EXPECT_EQ(out, "\n\n number of input points = " + std::to_string(c.table.size()) + " \n");
    EXPECT_EQ(st->pFile[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    srs_files, reader_cases,
    ::testing::Values(
        reader_case{"two_lines", "10 1.5\n2000 20\n", {{10, 1.5}, {2000, 20}}, 2000},
        reader_case{"tabs_one_line", "10\t1.5\t2000\t20", {{10, 1.5}, {2000, 20}}, 2000},
        reader_case{"crlf", "10 1.5\r\n2000 20\r\n", {{10, 1.5}, {2000, 20}}, 2000},
        reader_case{"cr_only", "10 1.5\r2000 20\r", {{10, 1.5}, {2000, 20}}, 2000},
        reader_case{"pair_across_lines", "10\n1.5 2000\n20", {{10, 1.5}, {2000, 20}}, 2000},
        reader_case{"exponents", "1e1 15e-1 2e3 2E1", {{10, 1.5}, {2000, 20}}, 2000},
        // Every white space separates numbers, vertical tab and form feed too.
        reader_case{"vertical_tab_and_form_feed", "10\v1.5\f2000 20", {{10, 1.5}, {2000, 20}}, 2000},
        reader_case{"hexadecimal", "0x1.4p3 1.5", {{10, 1.5}}, 10},
        reader_case{"subnormal_and_huge", "1e-320 1e308\n1e300 4.9e-324\n", {{1e-320, 1e308}, {1e300, 4.9e-324}}, 1e300},
        reader_case{"zero_frequency_first", "0 1\n10 2\n", {{0.001, 1}, {10, 2}}, 10},
        reader_case{"negative_zero", "-0 0\n10 2\n", {{0.001, 0}, {10, 2}}, 10},
        reader_case{"byte_order_mark", "\xEF\xBB\xBF" "10 1.5\n2000 20\n", {{10, 1.5}, {2000, 20}}, 2000}),
    test::case_name{});

// Builds n lines with frequency k and acceleration k % 7, for k from 1: pairs(2) gives "1 1\n2
// 2\n". The frequencies ascend, so the order check cannot refuse the text before the capacity is
// reached.
std::string pairs(int n)
{
    std::string text;
    for (int k = 1; k <= n; ++k) text += std::to_string(k) + " " + std::to_string(k % 7) + "\n";
    return text;
}

TEST(read_input, takes_capacity_points)
{
    auto st = make_state();
    st->pFile[0] = file_with(pairs(capacity));
    testing::internal::CaptureStdout();
    read_input(*st);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n number of input points = 10000 \n");
    EXPECT_EQ(st->n_ref, capacity);
    EXPECT_EQ(st->lastf, capacity);
    EXPECT_EQ(st->a_ref[capacity - 1], capacity % 7);
}

struct refusal {
    const char* name;
    std::string content;
    std::string message;  // pattern of the first line
};

void PrintTo(const refusal& row, std::ostream* os) { *os << row.name; }

class reader_refusals : public ::testing::TestWithParam<refusal> {};

// The refusal `got` against the pattern `message`: one that begins with "^"
// begins the refusal, any other stands within it.
void expect_refusal(const std::string& got, const std::string& message, const char* name)
{
    if (message[0] == '^') {
        EXPECT_EQ(got.substr(0, message.size() - 1), message.substr(1)) << name;
    } else {
        EXPECT_NE(got.find(message), std::string::npos) << name << ": " << got;
    }
    // One line after the two line ends, as the dialogue prints it.
    EXPECT_EQ(got.substr(0, 3), "\n\n ") << name;
    EXPECT_EQ(got.find('\n', 2), std::string::npos) << name;
}

TEST_P(reader_refusals, are_returned_with_their_message)
{
    const refusal& r = GetParam();
#ifdef _WIN32
    if (r.content == "<folder>") GTEST_SKIP() << "Windows opens no folder as a file";
#endif
    const reading got = read_text(r.content);
    EXPECT_FALSE(got.read) << r.name;
    EXPECT_TRUE(got.table.freq.empty() && got.table.accel.empty() && got.table.line.empty()) << r.name;
    expect_refusal(got.refusal, r.message, r.name);
}

// A file without a single point is read, as no point: the dialogue refuses it
// after its count line, with this message.
TEST(read_dialogue_srs, a_file_without_a_point_gives_no_point)
{
    for (const char* content : {"", "\n \t\r\n", "\xEF\xBB\xBF"}) {
        const reading got = read_text(content);
        EXPECT_TRUE(got.read) << got.refusal;
        EXPECT_TRUE(got.table.freq.empty());
    }
    EXPECT_EQ(spectrum::no_points_refusal("srs.txt"),
              "\n\n Input Error. No pair of numbers was found at the start of srs.txt. The file must begin with the"
              " first frequency and acceleration: remove any header line.");
}

INSTANTIATE_TEST_SUITE_P(
    bad_files, reader_refusals,
    ::testing::Values(
        refusal{"negative_acceleration", "10 1\n20 -1\n", "^\n\n Input Error. Values must be positive"},
        refusal{"negative_frequency", "-10 1\n", "^\n\n Input Error. Values must be positive"},
        refusal{"negative_infinity", "10 -inf\n", "^\n\n Input Error. Values must be positive"},
        refusal{"infinity", "10 1\n20 inf\n", "Input Error. Values must be finite numbers: point 2 of srs.txt"},
        refusal{"not_a_number", "nan 1\n", "Input Error. Values must be finite numbers: point 1 of srs.txt"},
        refusal{"beyond_double", "10 1\n20 1e400\n", "Input Error. Values must be finite numbers"},
        refusal{"utf16_little_endian", std::string("\xFF\xFE" "1\0" "0\0 \0" "1\0\n\0", 12),
                "^\n\n Input Error. The file srs.txt is UTF-16 text (saved as \"Unicode text\"). Save it as plain"
                " text or UTF-8 text and give it again."},
        refusal{"utf16_big_endian", std::string("\xFE\xFF" "\0" "1\0" "0\0 \0" "1\0\n", 12),
                "^\n\n Input Error. The file srs.txt is UTF-16 text"},
        refusal{"comma_separated", "10,1.5\n2000,20\n",
                "^\n\n Input Error. The first point of srs.txt is cut short by a comma. The values must be"
                " separated by blanks or tabs, not by commas, and decimals written with a point: save the file as"
                " text separated by blanks or tabs."},
        refusal{"comma_after_a_blank", "10 ,1.5\n", "^\n\n Input Error. The first point of srs.txt is cut short by a comma."},
        refusal{"decimal_comma", "12,5 1,5\n", "^\n\n Input Error. The first point of srs.txt is cut short by a comma."},
        // Not a file: the reading fails at its first byte, which once gave 0 points.
        refusal{"folder", "<folder>", "^\n\n Input Error. The file srs.txt could not be read to its end. Check that it"
                " is a file and readable, and give it again."}),
    test::case_name{});

// Reading that would stop before the end of the file: a word that does not
// begin a number, wherever it stands, is refused with its line. scanf ended
// the table there without a word, keeping the points before (a header line
// gave 0 points); every row below was once read as a shorter table.
#define QV_HEADER(line, word)                                                                                  \
    "^\n\n Input Error. Line " line " of srs.txt holds \"" word "\", which is not a number. The file must begin" \
    " with the first frequency and acceleration: remove any header line."
#define QV_TEXT(line, word)                                                                        \
    "^\n\n Input Error. Line " line " of srs.txt holds \"" word "\", which is not a number. The file must hold" \
    " pairs of frequency and acceleration alone: remove that text."
INSTANTIATE_TEST_SUITE_P(
    reading_that_stops_early, reader_refusals,
    ::testing::Values(
        refusal{"header", "Freq(Hz) Accel(G)\n10 1\n", QV_HEADER("1", "Freq(Hz)")},
        refusal{"header_after_blank_lines", "\r\n\r\n# SRS\r\n10 1\r\n", QV_HEADER("3", "#")},
        refusal{"header_word_in_the_acceleration", "10 G\n", QV_HEADER("1", "G")},
        refusal{"partial_byte_order_mark", "\xEF\xBB" "10 1\n", QV_HEADER("1", "\\xEF\\xBB10")},
        refusal{"byte_ff_alone", "\xFF" "10 1\n", QV_HEADER("1", "\\xFF10")},
        refusal{"trailing_text", "10 1.5\n2000 20\nend of table 5 5\n", QV_TEXT("3", "end")},
        refusal{"text_between_points", "100 50\n500 312\n// 3 dB\n2000 2000\n", QV_TEXT("3", "//")},
        refusal{"comma_word_after_the_first_pair", "10 1.5\n100 ,4\n", QV_TEXT("2", ",4")},
        refusal{"lone_sign", "10 1.5\n100 4 - 5\n", QV_TEXT("2", "-")},
        refusal{"point_without_digits", "10 1.5\n.e5 3\n", QV_TEXT("2", ".e5")},
        refusal{"nul_byte_alone", std::string("10 1.5\n\0 3\n", 10), QV_TEXT("2", "\\x00")}),
    test::case_name{});
#undef QV_HEADER
#undef QV_TEXT

// A frequency without its acceleration at the end of the file: the file was
// cut short, or a value is missing. scanf paired it with the acceleration of
// the pair before it (or 0 for the first), a point that the file does not hold.
#define QV_LONE(line, f)                                                                                           \
    "^\n\n Input Error. Line " line " of srs.txt holds the frequency " f " Hz without its acceleration: the file" \
    " ends within a pair. Give the acceleration after it, or remove it."
INSTANTIATE_TEST_SUITE_P(
    lone_last_number, reader_refusals,
    ::testing::Values(
        refusal{"after_two_points", "10 1.5\n100 4\n500\n", QV_LONE("3", "500")},
        refusal{"alone_in_the_file", "10\n", QV_LONE("1", "10")},
        refusal{"below_the_one_before", "10 1\n100 5\n50\n", QV_LONE("3", "50")},
        refusal{"after_blank_lines_without_a_line_end", "10 1\n100 5\n\n\n1e3", QV_LONE("5", "1000")}),
    test::case_name{});
#undef QV_LONE

// More points than the capacity: the message names the line of the first point
// beyond it. scanf's reading stopped at the capacity and the rest was lost.
TEST(read_dialogue_srs, refuses_more_points_than_the_capacity)
{
    const std::string more = "^\n\n Input Error. srs.txt holds more than 10000 points: point 10001 begins on line 10001."
                             " Give the SRS in 10000 points at most.";
    const refusal rows[] = {
        {"one_pair_more", pairs(capacity + 1), more},
        {"a_lone_number_more", pairs(capacity) + "10001\n", more},
        {"text_after_the_last", pairs(capacity) + "end\n",
         "^\n\n Input Error. Line 10001 of srs.txt holds \"end\", which is not a number. The file must hold pairs"
         " of frequency and acceleration alone: remove that text."},
    };
    for (const refusal& r : rows) {
        const reading got = read_text(r.content);
        EXPECT_FALSE(got.read) << r.name;
        expect_refusal(got.refusal, r.message, r.name);
    }
}

// A number is a whole word: one that goes on into anything but white space is
// refused, naming its line, where scanf took it for two numbers ("1.5.5" as
// 1.5 and 0.5), for one ("1e" as 1), or ended the table at a NUL byte.
#define QV_NOT_A_NUMBER(line, word, number, rest)                                                     \
    "^\n\n Input Error. Line " line " of srs.txt holds \"" word "\", which is not a number: " number \
    " is followed by \"" rest "\". Separate the numbers by blanks or tabs, and write each as one number."
INSTANTIATE_TEST_SUITE_P(
    numbers_that_run_on, reader_refusals,
    ::testing::Values(
        refusal{"two_points", "1.5.5 50\n", QV_NOT_A_NUMBER("1", "1.5.5", "1.5", ".5")},
        refusal{"exponent_without_digits", "10 1\n1e 50\n", QV_NOT_A_NUMBER("2", "1e", "1", "e")},
        refusal{"exponent_sign_without_digits", "10 1e+\n", QV_NOT_A_NUMBER("1", "1e+", "1", "e+")},
        refusal{"nul_byte", std::string("10 1\n2000\0" "2000\n", 15), QV_NOT_A_NUMBER("2", "2000\\x002000", "2000", "\\x002000")},
        refusal{"nul_byte_at_the_end", std::string("10 1\n2000 20\0", 13), QV_NOT_A_NUMBER("2", "20\\x00", "20", "\\x00")},
        refusal{"units_after_the_value", "10 1.5g\n", QV_NOT_A_NUMBER("1", "1.5g", "1.5", "g")},
        refusal{"hexadecimal_prefix_alone", "10 1\n0x 5\n", QV_NOT_A_NUMBER("2", "0x", "0", "x")},
        refusal{"word_beginning_with_inf", "10 1\ninformation 5\n", QV_NOT_A_NUMBER("2", "information", "inf", "ormation")},
        // Past the first pair a comma is no longer taken for a comma-separated
        // file: "100,4" is a number that runs on, as any other.
        refusal{"comma_after_the_first_pair", "10 1.5\n100,4\n", QV_NOT_A_NUMBER("2", "100,4", "100", ",4")},
        refusal{"decimal_comma_later", "10 1.5\n100 4,5\n", QV_NOT_A_NUMBER("2", "4,5", "4", ",5")},
        // Lines end at LF, at CR LF and at a lone CR alike.
        refusal{"after_crlf_lines", "10 1\r\n\r\n100 5\r\n200 5;\r\n", QV_NOT_A_NUMBER("4", "5;", "5", ";")},
        refusal{"after_cr_lines", "10 1\r100 5\r200 5;\r", QV_NOT_A_NUMBER("3", "5;", "5", ";")},
        refusal{"unprintable_bytes_shown", "10 1\n20 3\x01\xE9\n", QV_NOT_A_NUMBER("2", "3\\x01\\xE9", "3", "\\x01\\xE9")},
        refusal{"long_word_cut", "10 1\n20 3" + std::string(60, 'x') + "\n",
                "^\n\n Input Error. Line 2 of srs.txt holds \"3xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\", which is"
                " not a number: 3 is followed by \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\"."},
        refusal{"number_too_long", "10 1\n20 1." + std::string(5000, '0') + "\n",
                "^\n\n Input Error. Line 2 of srs.txt holds a number of 5002 characters; at most 4096 are read."
                " Write it with fewer digits."}),
    test::case_name{});
#undef QV_NOT_A_NUMBER

// Frequencies that do not ascend: the message names the line on which the
// frequency of the offending point begins, whatever the layout of the pairs.
#define QV_NOT_ASCENDING(text) "^\n\n Input Error. The frequencies of srs.txt must ascend: " text ". Sort the points by frequency, each frequency once."
INSTANTIATE_TEST_SUITE_P(
    frequencies_not_ascending, reader_refusals,
    ::testing::Values(
        refusal{"below_the_one_before", "10 1\n2000 20\n1000 10\n", QV_NOT_ASCENDING("line 3 holds 1000 Hz after 2000 Hz")},
        refusal{"repeated", "10 1\n100 5\n100 6\n2000 20\n", QV_NOT_ASCENDING("line 3 holds 100 Hz after 100 Hz")},
        refusal{"descending_file", "10000 2000\n2000 2000\n100 50\n", QV_NOT_ASCENDING("line 2 holds 2000 Hz after 10000 Hz")},
        refusal{"pairs_across_lines", "10 1 100\n5 50 2\n40 3\n", QV_NOT_ASCENDING("line 2 holds 50 Hz after 100 Hz")},
        refusal{"blank_lines_and_crlf", "10 1\r\n\r\n\r\n100 5\r\n  50 2\r\n", QV_NOT_ASCENDING("line 5 holds 50 Hz after 100 Hz")},
        refusal{"after_a_byte_order_mark", "\xEF\xBB\xBF" "10 1\n5 2\n", QV_NOT_ASCENDING("line 2 holds 5 Hz after 10 Hz")},
        refusal{"zero_last", "10 2\n0 1\n", QV_NOT_ASCENDING("line 2 holds 0 Hz after 10 Hz")},
        refusal{"zero_after_zero", "0 1\n0 2\n10 3\n", QV_NOT_ASCENDING("line 2 holds 0 Hz after 0 Hz")},
        // 0 Hz is taken as 0.001 Hz: nothing from above 0 to 0.001 Hz may follow it.
        refusal{"a_thousandth_after_zero", "0 1\n0.001 2\n", QV_NOT_ASCENDING("line 2 holds 0.001 Hz after 0 Hz, which is taken as 0.001 Hz")},
        refusal{"zero_after_a_smaller_frequency", "0.0005 1\n0 2\n", QV_NOT_ASCENDING("line 2 holds 0 Hz after 0.0005 Hz")}),
    test::case_name{});
#undef QV_NOT_ASCENDING

}  // namespace
}  // namespace qv
