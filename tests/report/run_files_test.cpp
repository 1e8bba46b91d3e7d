// Reading the run's files back: rows and line numbers, refusal of malformed
// files with name and line, the rebuilt grid and the choice of the VRS file.
#include "report/run_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "report/report_support.h"
#include "support.h"

namespace qv::report {
namespace {

using test::exactly;
using test::scratch_dir;
using test::write_file;

// The messages name the program as the report tool does.
[[maybe_unused]] const bool named = (cli::set_program("quorvane-report"), true);

// The second argument is the least number of rows accepted: 2 for psd.out here, 1 for srs.int, the
// same number that the refusals in malformed_files quote as "at least 2 needed".
TEST(read_columns, reads_rows_as_quorvane_writes_them)
{
    scratch_dir dir;
    // psd.out: an empty first line, rows "\n %12.4g %12.4g", no final newline.
    write_file(dir / "psd.out", "\n          100         1.18\n        105.9       0.1198\n    1.016e+04        13.71");
    // srs.int: rows "  %10.5g \t %10.5g \n", with a Windows line end on one.
    write_file(dir / "srs.int", "      105.95 \t     56.021 \n      112.25 \t     62.771 \r\n");
    const column_file psd = read_columns(dir / "psd.out", 2);
    // Exact comparison holds because the text and the literals name the same decimal numbers and
    // both convert to the nearest double; 1.016e+04 reads as 10160.
    EXPECT_EQ(psd.x, (std::vector<double>{100, 105.9, 10160}));
    EXPECT_EQ(psd.y, (std::vector<double>{1.18, 0.1198, 13.71}));
    // Line numbers count from 1 and include blank lines, so the empty first line puts the first
    // row at 2. srs.int has no such line and starts at 1.
    EXPECT_EQ(psd.line, (std::vector<long>{2, 3, 4}));
    EXPECT_EQ(psd.name, (dir / "psd.out").string());
    const column_file srs = read_columns(dir / "srs.int", 1);
    EXPECT_EQ(srs.x, (std::vector<double>{105.95, 112.25}));
    EXPECT_EQ(srs.y, (std::vector<double>{56.021, 62.771}));
    EXPECT_EQ(srs.line, (std::vector<long>{1, 2}));
}

// One malformed file and the refusal it must produce. A fault in a row gives a message starting
// ":line: ", a fault of the whole file one starting ": ".
struct bad_file {
    const char* name;
    std::string content;
    std::string message;  // after "quorvane-report: <path>"
};

// Test names and failure lines show the row by its name.
void PrintTo(const bad_file& c, std::ostream* os) { *os << c.name; }

class malformed_files : public ::testing::TestWithParam<bad_file> {};

// EXPECT_EXIT runs the read in a child process, since a refusal ends the program with status 1.
// The expected text is put together here because the scratch path is known only at run time.
TEST_P(malformed_files, are_refused_with_name_and_line)
{
    const bad_file& c = GetParam();
    scratch_dir dir;
    const auto path = dir / "psd.out";
    write_file(path, c.content);
    EXPECT_EXIT(read_columns(path, 2), ::testing::ExitedWithCode(1),
                exactly("quorvane-report: " + path.string() + c.message + "\n"));
}

// Rows must ascend strictly, so a repeated frequency is refused like a descending one. 1e999
// exceeds the range of a double and is reported as infinite. Lines of blanks and tabs are no rows.
// A quoted row loses its leading blanks, and a long one is cut to 40 characters: 37 of its own,
// then three dots.
INSTANTIATE_TEST_SUITE_P(
    read_columns, malformed_files,
    ::testing::Values(
        bad_file{"one_number", "\n 100 0.1\n 200\n", ":3: expected two numbers, frequency and value, not \"200\""},
        bad_file{"three_numbers", "\n 100 0.1 7\n", ":2: expected two numbers, found more: \"100 0.1 7\""},
        bad_file{"text", "\n 100 0.1\n freq psd\n", ":3: expected two numbers, frequency and value, not \"freq psd\""},
        bad_file{"glued_text", "\n 100 0.1x\n", ":2: expected two numbers, frequency and value, not \"100 0.1x\""},
        bad_file{"comma", "\n 100,0.1\n", ":2: expected two numbers, frequency and value, not \"100,0.1\""},
        bad_file{"not_a_number", "\n 100 nan\n", ":2: a value is infinite or not a number: \"100 nan\""},
        bad_file{"infinite", "\n 100 0.1\n 200 inf\n", ":3: a value is infinite or not a number: \"200 inf\""},
        bad_file{"overflow", "\n 100 1e999\n", ":2: a value is infinite or not a number: \"100 1e999\""},
        bad_file{"negative_value", "\n 100 0.1\n 200 -0.1\n", ":3: the value is negative: \"200 -0.1\""},
        bad_file{"zero_frequency", "\n 0 0.1\n", ":2: the frequency is not above 0: \"0 0.1\""},
        bad_file{"descending", "\n 200 0.1\n 100 0.1\n", ":3: the frequency is not above the one of the row before: \"100 0.1\""},
        bad_file{"repeated", "\n 200 0.1\n 200 0.1\n", ":3: the frequency is not above the one of the row before: \"200 0.1\""},
        bad_file{"long_line", "\n 100 0.1 1234567890 1234567890 1234567890 1234567890\n",
                 ":2: expected two numbers, found more: \"100 0.1 1234567890 1234567890 1234567...\""},
        bad_file{"empty", "", ": 0 rows, at least 2 needed: is it a file of a completed quorvane run?"},
        bad_file{"blank_lines_only", "\n  \n\t\n", ": 0 rows, at least 2 needed: is it a file of a completed quorvane run?"},
        bad_file{"one_row", "\n 100 0.1", ": 1 rows, at least 2 needed: is it a file of a completed quorvane run?"}),
    test::case_name{});

// The reasons are the system's own texts for the two errors. On Linux a folder can be opened for
// reading and fails only at the first read, so checking the open alone would not catch it.
TEST(read_columns, refuses_a_missing_file_and_a_folder)
{
    scratch_dir dir;
    EXPECT_EXIT(read_columns(dir / "psd.out", 2), ::testing::ExitedWithCode(1),
                exactly("quorvane-report: " + (dir / "psd.out").string() + ": No such file or directory\n"));
    std::filesystem::create_directory(dir / "srs.int");
    EXPECT_EXIT(read_columns(dir / "srs.int", 1), ::testing::ExitedWithCode(1),
                exactly("quorvane-report: " + (dir / "srs.int").string() + ": Is a directory\n"));
}

// Rows of a grid from f0, written as "%12.4g" writes them, as a column_file.
column_file written_grid(double f0, std::size_t n)
{
    column_file file{"psd.out", {}, {}, {}};
    for (double f : test::grid_from(f0, n)) {
        file.x.push_back(test::as_written(f));
        file.y.push_back(1);
        // Taken after the push, so the first row gets 1 + 1 = 2, as in a psd.out with its empty
        // first line.
        file.line.push_back(static_cast<long>(file.x.size()) + 1);
    }
    return file;
}

TEST(rebuild_grid, accepts_every_grid_as_written)
{
    // Start frequencies whose 4-digit rounding is worst (half a unit, 5e-4 of
    // the value) or none, over 200 points: grid_tolerance must hold them all.
    for (double f0 : {100.0, 10.005, 1.0005, 99.95, 12.345678, 0.0010005}) {
        const column_file psd = written_grid(f0, 200);
        const std::vector<double> grid = rebuild_grid(psd);
        ASSERT_EQ(grid.size(), psd.x.size());
        // The grid restarts from the rounded first frequency: 12.345678 is written as 12.35, and
        // that error of 3.5e-4 carries to every later point. With a row's own rounding of up to
        // 5e-4, the two can add up to about 1e-3.
        EXPECT_EQ(grid[0], psd.x[0]);
        // Bit equality requires the grid to be built by repeated multiplication; a power taken
        // from the first point could differ in the last bits.
        for (std::size_t i = 1; i < grid.size(); ++i) EXPECT_EQ(grid[i], grid[i - 1] * test::twelfth_octave);
    }
}

TEST(rebuild_grid, refuses_rows_off_the_grid)
{
    column_file psd = written_grid(100, 10);
    psd.x[6] = 150;  // grid point 6 is 141.42 Hz; 150 Hz is a sixth of an octave from it
    EXPECT_EXIT(rebuild_grid(psd), ::testing::ExitedWithCode(1),
                exactly("quorvane-report: psd.out:8: frequency 150 Hz, but the twelfth-octave grid of the run "
                              "has 141.42 Hz here\n"));
}

TEST(check_grid, refuses_files_of_another_grid)
{
    const column_file psd = written_grid(100, 10);
    const std::vector<double> grid = rebuild_grid(psd);
    column_file srs = written_grid(100 * test::twelfth_octave, 9);
    srs.name = "srs.int";
    // The last argument is the grid point where the file starts, so 10 - 1 = 9 rows are expected.
    // The first row, written as 105.9, passes against 105.946, being 4.4e-4 off.
    check_grid(srs, grid, 1);  // grid points 1 to 9: accepted
    // Starting at point 0 makes both the count and the frequencies wrong; the count is reported.
    EXPECT_EXIT(check_grid(srs, grid, 0), ::testing::ExitedWithCode(1),
                exactly("quorvane-report: srs.int: 9 rows, but the grid of psd.out asks for 10: are the files "
                              "of one run?\n"));
    // About 5e-3 above the grid point, well beyond what rounding to 4 digits explains.
    srs.x[0] = 106.5;
    EXPECT_EXIT(check_grid(srs, grid, 1), ::testing::ExitedWithCode(1),
                exactly("quorvane-report: srs.int:2: frequency 106.5 Hz, but the twelfth-octave grid of the run "
                              "has 105.95 Hz here\n"));
}

TEST(find_vrs_file, takes_the_one_there_or_the_newer)
{
    scratch_dir dir;
    const auto three = dir / "three_sigma_vrs.out", n = dir / "n_sigma_vrs.out";
    // Starts non-empty to show that a lone file clears the note. The refusal below runs in a child
    // process, so "stale" is still there for the first successful call.
    std::string note = "stale";
    EXPECT_EXIT(find_vrs_file(dir.path(), note), ::testing::ExitedWithCode(1),
                exactly("quorvane-report: " + dir.path().string() +
                              ": no VRS file: neither three_sigma_vrs.out nor n_sigma_vrs.out exists\n"));
    write_file(three, "\n 1 1\n 2 2");
    EXPECT_EQ(find_vrs_file(dir.path(), note), three);
    EXPECT_EQ(note, "");
    std::filesystem::remove(three);
    write_file(n, "\n 1 1\n 2 2");
    EXPECT_EQ(find_vrs_file(dir.path(), note), n);
    EXPECT_EQ(note, "");

    write_file(three, "\n 1 1\n 2 2");
    const auto now = std::filesystem::last_write_time(n);
    // Times are set explicitly, since two writes in quick succession may get equal stamps. Only
    // this file's time moves, around the one read from the other: 5 s older, 5 s newer, then
    // equal, where three_sigma_vrs.out wins the tie.
    std::filesystem::last_write_time(three, now - std::chrono::seconds(5));
    EXPECT_EQ(find_vrs_file(dir.path(), note), n);
    EXPECT_EQ(note, "both VRS files exist; taking n_sigma_vrs.out, the newer");
    std::filesystem::last_write_time(three, now + std::chrono::seconds(5));
    EXPECT_EQ(find_vrs_file(dir.path(), note), three);
    EXPECT_EQ(note, "both VRS files exist; taking three_sigma_vrs.out, the newer");
    std::filesystem::last_write_time(three, now);
    EXPECT_EQ(find_vrs_file(dir.path(), note), three);
    EXPECT_EQ(note, "both VRS files exist, written at the same time; taking three_sigma_vrs.out");
}

}  // namespace
}  // namespace qv::report
