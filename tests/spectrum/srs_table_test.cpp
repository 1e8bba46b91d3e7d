// The words and lines of the SRS file, which both readers take, and the strict
// reader of quorvane-profile and quorvane-shock: what it takes (what quorvane
// reads) and what it refuses, with the file and line.
#include "spectrum/srs_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace qv::spectrum {
namespace {

using test::scratch_dir;
using test::write_file;

// Each row: the bytes of a file and its words, each as "line:word".
TEST(srs_words, splits_at_white_space_and_counts_lines_ending_in_lf_cr_lf_or_cr)
{
    struct row {
        const char* name;
        // A std::string rather than a C string, because one row holds a NUL byte:
        // std::string("1\0" "2 3", 5) carries its length, where a plain literal would end at the
        // NUL.
        std::string text;
        std::vector<std::string> words;
    };
    const row rows[] = {
        {"empty", "", {}},
        {"white space alone", " \t\v\f\r\n", {}},
        {"two columns", "10 1.5\n2000 20\n", {"1:10", "1:1.5", "2:2000", "2:20"}},
        {"every blank separates", "10\t1.5\v2\f3", {"1:10", "1:1.5", "1:2", "1:3"}},
        {"CR LF is one line end", "1\r\n\r\n2\r\n", {"1:1", "3:2"}},
        {"a lone CR ends a line", "1\r2\r\r3", {"1:1", "2:2", "4:3"}},
        {"LF CR is two", "1\n\r2", {"1:1", "3:2"}},
        {"a CR at the end", "1\r", {"1:1"}},
        {"no line end at the end", "\n\n7", {"3:7"}},
        {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF" "10 1", {"1:10", "1:1"}},
        {"a part of a mark is a word", "\xEF\xBB" "10 1", {"1:\xEF\xBB" "10", "1:1"}},
        {"a mark past the start is a word", " \xEF\xBB\xBF", {"1:\xEF\xBB\xBF"}},
        {"NUL bytes within a word", std::string("1\0" "2 3", 5), {std::string("1:1\0" "2", 5), "1:3"}},
        {"text and numbers alike", "Freq(Hz) 1,5;x", {"1:Freq(Hz)", "1:1,5;x"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> words;
        srs_words in = srs_words_of(r.text);
        // Joining line and text lets one comparison check both, and the order as well. A text
        // without words ends the loop at once and leaves the list empty, as the first two rows
        // expect.
        for (srs_word w; next_word(in, w);) words.push_back(std::to_string(w.line) + ":" + std::string(w.text));
        EXPECT_EQ(words, r.words) << r.name;
    }
    // Either byte order of the mark counts, with or without text after it; half a mark, or FF
    // twice, does not.
    EXPECT_TRUE(srs_utf16("\xFF\xFE" "1"));
    EXPECT_TRUE(srs_utf16("\xFE\xFF"));
    EXPECT_FALSE(srs_utf16("\xFF"));
    EXPECT_FALSE(srs_utf16("\xFF\xFF"));
}

TEST(srs_table, reads_the_pairs_as_quorvane_lays_them_out)
{
    struct good {
        const char* name;
        const char* text;
        std::vector<long> lines;
    };
    // Every case spells the same three pairs, so the expected columns below are fixed and only the
    // lines differ from case to case.
    const good cases[] = {
        {"one pair a line", "100 50\n2000 2000\n10000 2000\n", {1, 2, 3}},
        {"tabs, CR LF, blank lines", "100\t50\r\n\r\n2000\t2000\r\n10000\t2000\r\n", {1, 3, 4}},
        {"a pair over two lines", "100 50 2000\n2000 10000 2000", {1, 1, 2}},
        {"byte-order mark, exponents", "\xEF\xBB\xBF" "1e2 5e1\n2e3 2e3\n1.0E4 2000.\n", {1, 2, 3}},
        {"lone CR line ends", "100 50\r2000 2000\r10000 2000\r", {1, 2, 3}},
    };
    for (const good& c : cases) {
        scratch_dir dir;
        write_file(dir / "srs.txt", c.text);
        srs_table t;
        std::string error;
        ASSERT_TRUE(read_srs_table((dir / "srs.txt").string(), t, error)) << c.name << ": " << error;
        // Exact comparison is sound here: these whole numbers have exact doubles, however they are
        // spelled (1e2, 1.0E4, 2000.).
        EXPECT_EQ(t.freq, (std::vector<double>{100, 2000, 10000})) << c.name;
        EXPECT_EQ(t.accel, (std::vector<double>{50, 2000, 2000})) << c.name;
        EXPECT_EQ(t.line, c.lines) << c.name;
    }
}

TEST(srs_table, refuses_what_is_not_a_pair_of_numbers_with_its_line)
{
    struct bad {
        const char* text;
        const char* message;  // after "PATH"
    };
    const bad cases[] = {
        {"fn accel\n100 50\n", ":1: \"fn\" is not a number: the file holds pairs of frequency (Hz) and acceleration (G)"
                               " alone (remove any header line)"},
        {"100 50\n80 abc\n2000 30\n", ":2: \"abc\" is not a number: the file holds pairs of frequency (Hz) and"
                                      " acceleration (G) alone (remove any header line)"},
        {"100,50\n", ":1: \"100,50\" is not a number: separate the values by blanks or tabs, and write decimals with a"
                     " point"},
        {"100 50\n200 2,5\n", ":2: \"2,5\" is not a number: separate the values by blanks or tabs, and write decimals"
                              " with a point"},
        {"100;50\n", ":1: \"100;50\" is not a number: separate the values by blanks or tabs, and write decimals with a"
                     " point"},
        {"100 50\n200 nan\n", ":2: \"nan\" is not a finite decimal number"},
        {"100 inf\n", ":1: \"inf\" is not a finite decimal number"},
        {"0x64 50\n", ":1: \"0x64\" is not a finite decimal number"},
        {"100 1e999\n", ":1: \"1e999\" is beyond the range of numbers (1.8e308)"},
        {"100 50\n200 -5\n", ":2: the acceleration -5 is negative: frequencies and accelerations are 0 or more"},
        {"-100 50\n", ":1: the frequency -100 is negative: frequencies and accelerations are 0 or more"},
        {"100 50\n\n2000\n", ":3: the frequency 2000 Hz has no acceleration after it: the file ends within a pair"},
        {"\xFF\xFE" "1\0000\0", ": UTF-16 text (saved as \"Unicode text\"): save it as plain text or UTF-8 text"},
        {"100 50\n200 \x01\xff\n", ":2: \"??\" is not a number: the file holds pairs of frequency (Hz) and acceleration"
                                   " (G) alone (remove any header line)"},
    };
    for (const bad& c : cases) {
        scratch_dir dir;
        const std::string path = (dir / "srs.txt").string();
        write_file(path, c.text);
        srs_table t;
        std::string error;
        EXPECT_FALSE(read_srs_table(path, t, error)) << c.text;
        // The whole message is compared, with the path put in front here because the scratch
        // directory is known only at run time.
        EXPECT_EQ(error, path + c.message) << c.text;
    }
}

TEST(srs_table, refuses_more_points_than_quorvane_reads_and_a_missing_file)
{
    scratch_dir dir;
    std::string text;
    // One valid pair a line, with rising frequencies, so that the count alone can cause the
    // refusal. The first point too many stands on line srs_max_points + 1, which the message below
    // spells out as 10001: a new limit means new text there.
    for (std::size_t i = 1; i <= srs_max_points + 1; ++i) text += std::to_string(i) + " 1\n";
    const std::string path = (dir / "srs.txt").string();
    write_file(path, text);
    srs_table t;
    std::string error;
    EXPECT_FALSE(read_srs_table(path, t, error));
    EXPECT_EQ(error, path + ":10001: more than 10000 points: an SRS file holds that many at most");
    EXPECT_FALSE(read_srs_table((dir / "missing.txt").string(), t, error));
    // rfind from position 0 can match only at the start, so this checks the path and colon and
    // leaves the reason after them open.
    EXPECT_EQ(error.rfind((dir / "missing.txt").string() + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace qv::spectrum
