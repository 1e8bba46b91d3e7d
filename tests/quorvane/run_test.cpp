// End-to-end runs of the built program: answers piped in, the transcript, the
// exit status and the files compared with texts written out here from the
// program's quoted console strings and file formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support.h"
#include "unprivileged.h"

namespace qv {
namespace {

using test::read_file;
using test::run_quorvane;
using test::scratch_dir;
using test::write_file;

// The expected transcripts are built by joining these strings in the order of the dialogue, and
// they are compared exactly, so trailing blanks and line breaks count. The banner already ends
// with the first prompt, the one for the file name. Piped answers are not echoed, which is why the
// next prompt follows at once, with no answer in between.
const std::string banner =
    "\n\n quorvane, ver 1.2,  August 17, 2011 \n"
    "\n by the quorvane developers, quorvane-dev@example.com \n"
    "\n\n This programs calculates a PSD that will satisfy a SRS. \n"
    "\n\n The input file must be a SRS. \n"
    "\n The input file must contain two columns: \n"
    "\n Natural Frequency(Hz)  Peak Accel(G)    \n"
    "\n Input filename \n";
const std::string method_prompt = "\n Select method: \n  1=three sigma \n  2=n-sigma Rayleigh distribution \n";
// Belongs to method 2 alone, between the method and the damping format; a three-sigma transcript
// goes straight from the method to the format.
const std::string duration_prompt = "\n Enter duration (sec) ";
const std::string format_prompt = "\n Enter damping format. \n 1= damping ratio   2= Q \n";
// Follows format 1, while format 2 brings the Q prompt instead; a transcript holds one of the two.
const std::string ratio_prompt = "\n Enter damping ratio (typically 0.05) ";
const std::string q_prompt = "\n Enter amplification factor Q (typically 10) ";
// Ends successful and refused runs alike. closing() already includes it, whereas the refusal test
// adds it after the message and a line break.
const std::string key_press = "\n\n Press any key to exit.\n\n";

// The count is of the points taken from the file, not of its lines: 0 when the text does not begin
// with a pair of numbers, 10000 for the file of a million rows.
std::string count_line(int n) { return "\n\n number of input points = " + std::to_string(n) + " \n"; }

std::string closing(const std::string& vrs_file)
{
    // The PSD file has the same name under both methods; the name of the VRS file is what tells a
    // three-sigma run from an n-sigma run.
    return "\n\n Calculation complete. \n"
           "\n The output files are: "
           "\n\n  Output PSD: \n psd.out -  freq(Hz) accel (G^2/Hz) \n"
           "\n  VRS of output PSD: \n " +
           vrs_file + " -  natural frequency(Hz)  3-sigma accel (G) \n\n" + key_press;
}

// (10 Hz, 1 G) to (2000 Hz, 20 G): 93 grid points, the last at 2032 Hz.
const std::string wide_srs = "10 1\n2000 20\n";
// Twelfth-octave steps from 10 Hz give 1917.8 Hz at index 91 and 10 * 2^(92/12) = 2031.9 Hz at
// index 92, the first grid point past the SRS's 2000 Hz. "last" is that index, so the files hold
// 92 + 1 = 93 rows. The frequencies are printed to four digits, hence 2032.
const std::string wide_grid = count_line(2) + "\n  freq[last]=    2032   lastf=    2000 \n" + "\n\n last = 92 \n";

// x is the frequency in Hz; y is the PSD in G^2/Hz or the VRS in G, depending on the file that was
// read.
struct row {
    double x, y;
};

// Parses a result file: an empty first line, then "\n %12.4g %12.4g" rows, no final line break.
std::vector<row> result_rows(const std::string& text)
{
    // The checks in here are EXPECT, since ASSERT needs a function that returns void. A malformed
    // row is reported and parsing goes on, so callers that index into the result must first assert
    // its size.
    std::vector<row> rows;
    EXPECT_TRUE(text.empty() || text.front() == '\n');
    EXPECT_NE(text.back(), '\n');
    // Starting at 1 skips the line break that opens the file; what follows is rows separated, not
    // ended, by line breaks.
    for (std::size_t start = 1; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // The last row has no line break after it, so its end is the end of the text.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.size(), 26u) << line;  // " " + 12 + " " + 12 for every value here
        char* rest = nullptr;
        // The first strtod leaves rest just behind the frequency, and the second skips the blanks
        // before its number. If rest then stands on the terminating zero, the line held two
        // numbers and nothing after them.
        const double x = std::strtod(line.c_str(), &rest);
        const double y = std::strtod(rest, &rest);
        EXPECT_EQ(*rest, '\0') << line;
        // strtod also accepts "inf" and "nan" as numbers, so the check of rest alone would let
        // them pass.
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << line;
        rows.push_back({x, y});
        // Steps over the line break. After the last row this gives size + 1, which ends the loop.
        start = end + 1;
    }
    return rows;
}

// The first column that both result files must hold: the grid, by repeated multiplication.
void expect_grid_column(const std::vector<row>& rows, double f0)
{
    // The frequency is carried in full precision and rounded just for the comparison; rounding it
    // before the next step would let the error grow along the 93 rows.
    double f = f0;
    for (const row& r : rows) {
        char field[32];
        // Puts the expected value through the same four-digit rounding as the file, so that the
        // two can be compared for equality: the second grid point, 10.59463 Hz, becomes 10.59 on
        // both sides.
        std::snprintf(field, sizeof field, "%.4g", f);
        EXPECT_EQ(r.x, std::strtod(field, nullptr));
        // The factor is 2^(1/12), one twelfth of an octave; twelve steps double the frequency.
        f *= 1.0594630943592953;
    }
}

// The answers are the file, method 1, damping format 1 and ratio 0.05. The whole transcript is
// compared, so an additional warning or a missing prompt fails the test too.
TEST(run, three_sigma_dialogue)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", wide_srs);
    const auto result = run_quorvane(dir, "srs.txt\n1\n1\n0.05\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, banner + method_prompt + format_prompt + ratio_prompt + wide_grid +
                                     closing("three_sigma_vrs.out"));

    const auto psd = result_rows(read_file(dir / "psd.out"));
    const auto vrs = result_rows(read_file(dir / "three_sigma_vrs.out"));
    // The sizes are asserted, not just expected: the loop below uses one index for both tables and
    // subtracts 1 from an unsigned size.
    ASSERT_EQ(psd.size(), 93u);
    ASSERT_EQ(vrs.size(), 93u);
    expect_grid_column(psd, 10);
    expect_grid_column(vrs, 10);
    // A run writes the VRS file of its own method and must not leave one under the other method's
    // name.
    EXPECT_FALSE(std::filesystem::exists(dir / "n_sigma_vrs.out"));

    // The trace: grid points 1 to 92, the last two at 19.531 G.
    const std::string trace = read_file(dir / "srs.int");
    // 10.595^(ln 20 / ln 200) = 1.0332; each row is 27 characters.
    EXPECT_EQ(trace.substr(0, 27), "      10.595 \t     1.0332 \n");
    // The last 54 characters are two rows of 27. The value at 1917.8 Hz is 191.78^(ln 20 / ln 200)
    // = 19.531 G. The grid point at 2031.9 Hz lies beyond the SRS's last frequency and repeats
    // that value instead of continuing the slope.
    EXPECT_EQ(trace.substr(trace.size() - 54),
              "      1917.8 \t     19.531 \n      2031.9 \t     19.531 \n");

    // The VRS meets the SRS, a power law of slope ln 20 / ln 200, within 0.25 dB
    // (the band edges; mid-band it is far closer).
    const double slope = std::log(20.0) / std::log(200.0);
    // Leaves out the last row, at 2032 Hz. There the SRS on the grid repeats the value before it,
    // while the power law has gone up by another 2^(slope/12) = 1.033, or 0.28 dB, which would
    // exceed the tolerance.
    for (std::size_t i = 0; i < vrs.size() - 1; ++i) {
        // The SRS passes through 1 G at 10 Hz, so the power of f/10 is the target in G without a
        // further factor.
        const double target = std::pow(vrs[i].x / 10, slope);
        // 0.25 dB is a ratio of about 1.029, so the VRS may lie some 3 percent above or below the
        // SRS.
        EXPECT_LT(std::abs(20 * std::log10(vrs[i].y / target)), 0.25) << vrs[i].x << " Hz";
        EXPECT_GT(psd[i].y, 0);
    }
}

// Method 2 brings the duration prompt, and format 2 asks for Q in place of the damping ratio. The
// planted three-sigma file stands for the result of another run: it must keep its text, as this
// run has no business with that name.
TEST(run, n_sigma_dialogue_with_q_leaves_the_other_vrs_file_alone)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", wide_srs);
    write_file(dir / "three_sigma_vrs.out", "earlier run");
    const auto result = run_quorvane(dir, "srs.txt\n2\n60\n2\n10\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, banner + method_prompt + duration_prompt + format_prompt + q_prompt +
                                     wide_grid + closing("n_sigma_vrs.out"));
    EXPECT_EQ(read_file(dir / "three_sigma_vrs.out"), "earlier run");
    EXPECT_EQ(result_rows(read_file(dir / "n_sigma_vrs.out")).size(), 93u);
}

// Answers are separated by white space of whatever kind, so one line with leading blanks and one
// answer per line with blank lines between must lead to the same run. As the input is not echoed,
// even the transcripts are equal. The damping format 7 is neither of the offered choices, yet the
// run accepts it and ends with status 0.
TEST(run, answers_typed_ahead_on_one_line)
{
    scratch_dir ahead;
    scratch_dir one_by_one;
    write_file(ahead / "srs.txt", wide_srs);
    write_file(one_by_one / "srs.txt", wide_srs);
    const auto a = run_quorvane(ahead, "  srs.txt 2 60 7 10\n");
    const auto b = run_quorvane(one_by_one, "srs.txt\n\n   \n2\n60\n7\n10\n");  // blank lines answer nothing
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.transcript, b.transcript);
    for (const char* name : {"psd.out", "n_sigma_vrs.out", "srs.int"}) {
        EXPECT_EQ(read_file(ahead / name), read_file(one_by_one / name)) << name;
    }
}

// The longest name that is accepted; name_of_260_characters among the refusals is the other side
// of the limit. The length counted is that of the answer as typed, relative to the run's folder,
// and the results go to that folder, not to the one that holds the input.
TEST(run, input_file_name_of_259_characters)
{
    // 129 nested one-letter folders and a one-letter file: 259 characters.
    scratch_dir dir;
    std::string name;
    for (int k = 0; k < 129; ++k) name += "d/";
    std::filesystem::create_directories(dir / name);
    name += "s";
    ASSERT_EQ(name.size(), 259u);
    write_file(dir / name, wide_srs);
    const auto result = run_quorvane(dir, name + "\n1\n1\n0.05\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result_rows(read_file(dir / "psd.out")).size(), 93u);
}

// A refused run: its setup, answers, the exact message, and what each file
// must hold afterwards ("<missing>" for a file that must not exist).
struct refusal {
    // Becomes the name of the test case through test::case_name, and stands for the row in failure
    // output.
    const char* name;
    // A value "<dir>" makes a directory of that name, which lets a row provoke a failure to open
    // or create a file. Other values are written as the file's content.
    std::map<std::string, std::string> files;  // written before the run; a value "->X" makes a link to X
    std::string answers;
    // Given without the line break and the key-press text that end the transcript. Just the ending
    // is compared, so the message may begin with output that comes before the error, as the rows
    // with a count line do.
    std::string message;
    // Lists just the files whose content matters. The names in the folder are checked for every
    // row, so an empty map still demands that no result file appeared.
    std::map<std::string, std::string> after;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const refusal& row, std::ostream* os) { *os << row.name; }

class refusals : public ::testing::TestWithParam<refusal> {};

// Builds the folder, runs the program once, then checks the status, the end of the transcript, the
// listed contents and finally the names in the folder. The last check catches result files and
// temporary files that no row mentions.
TEST_P(refusals, end_with_the_message_and_status_1)
{
    const refusal& r = GetParam();
    scratch_dir dir;
    // Links after the files they name: a hard link needs its file first.
    std::vector<std::pair<std::string, std::string>> files(r.files.begin(), r.files.end());
    // The map hands out names in alphabetical order, which puts mine.txt before srs.int, the file
    // it links to. Its elements cannot be reordered, hence the copy to a vector. The row with that
    // link comes out as psd.out, srs.int, mine.txt.
    std::stable_partition(files.begin(), files.end(), [](const auto& file) { return file.second.rfind("->", 0) != 0; });
    for (const auto& [name, content] : files) {
        if (content.rfind("->", 0) == 0) {
#ifdef _WIN32
            // Symbolic links need a privilege on Windows: a hard link to a file of the folder stands in.
            if (content == "->/dev/full") GTEST_SKIP() << "Windows has no device that reports a full disk, as /dev/full does";
            std::filesystem::create_hard_link(dir / content.substr(2), dir / name);
#else
            // A relative target of a symbolic link is resolved from the link's own folder, so the
            // bare name is right here; the hard link above needs the full path of its file.
            std::filesystem::create_symlink(content.substr(2), dir / name);
#endif
        } else if (content == "<dir>") {
            std::filesystem::create_directory(dir / name);
        } else {
            write_file(dir / name, content);
        }
    }
    const auto result = run_quorvane(dir, r.answers);
    EXPECT_EQ(result.status, 1);
    const std::string ending = r.message + "\n" + key_press;
    // The sizes are unsigned: with a transcript shorter than the ending, the subtraction in the
    // next line would wrap round and substr would throw instead of showing what was printed.
    ASSERT_GE(result.transcript.size(), ending.size()) << result.transcript;
    EXPECT_EQ(result.transcript.substr(result.transcript.size() - ending.size()), ending) << result.transcript;
    // A refused run must not claim success anywhere, including before the ending compared above.
    EXPECT_EQ(result.transcript.find("Calculation complete"), std::string::npos);
    for (const auto& [name, content] : r.after) EXPECT_EQ(read_file(dir / name), test::text_of(content)) << name;
    // No other file: no temporary file of a result left behind.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const auto& file : r.files) expected.insert(file.first);
    // Compares names with those from before the run. A result file created and left empty fails
    // here, even where the row lists nothing under "after".
    EXPECT_EQ(names, expected);
}

// The content itself does not matter to the program; the tests look for this text to see whether a
// run has touched the file.
const std::string earlier = "\n          10         0.01";  // a result file of an earlier run
const std::string program_bytes = test::read_bytes(QUORVANE_EXE);  // a file that is really a binary

// wide_srs in UTF-16, little-endian, with its byte-order mark.
std::string utf16(const std::string& text)
{
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}
// The first word of `bytes` (up to the first white space) as the dialogue's
// messages show a word: bytes outside printable ASCII as \xNN, at most 40
// characters, then "...".
std::string first_word_shown(const std::string& bytes)
{
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::string_view(" \t\n\v\f\r").find(ch) != std::string_view::npos) break;
        if (out.size() >= 40) return out + "...";
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += c >= 0x20 && c < 0x7F ? std::string(1, ch) : std::string(hex);
    }
    return out;
}
const std::string utf16_srs = utf16("10 1\r\n2000 20\r\n");
const std::string long_name(260, 'a');

INSTANTIATE_TEST_SUITE_P(
    dialogue, refusals,
    ::testing::Values(
        refusal{"name_of_260_characters", {{"psd.out", earlier}}, long_name + "\n1\n1\n0.05\n",
                "\n\n Input Error. The input file name has 260 characters; at most 259 fit. Move the file"
                " to a shorter path, or run in its folder and give the name alone.",
                {{"psd.out", earlier}}},
        refusal{"missing_input", {{"psd.out", earlier}, {"srs.int", "trace"}}, "srs.txt\n1\n1\n0.05\n",
                "\n\n Input Error. Could not open the input file srs.txt: No such file or directory",
                {{"psd.out", earlier}, {"srs.int", "trace"}, {"three_sigma_vrs.out", "<missing>"}}},
        refusal{"input_is_a_directory", {{"data", "<dir>"}, {"psd.out", earlier}}, "data\n1\n1\n0.05\n",
                "\n\n Input Error. Could not open the input file data: Is a directory", {{"psd.out", earlier}}},
        refusal{"input_is_psd_out", {{"psd.out", wide_srs}}, "./psd.out\n1\n1\n0.05\n",
                "\n\n Input Error. The input file ./psd.out is the output file psd.out, which this run"
                " overwrites. Copy the SRS to a file of another name and give that name.",
                {{"psd.out", wide_srs}}},
        refusal{"input_is_a_link_to_srs_int", {{"srs.int", wide_srs}, {"mine.txt", "->srs.int"}, {"psd.out", earlier}},
                "mine.txt\n1\n1\n0.05\n",
                "\n\n Input Error. The input file mine.txt is the output file srs.int, which this run"
                " overwrites. Copy the SRS to a file of another name and give that name.",
                {{"srs.int", wide_srs}, {"psd.out", earlier}}},
        refusal{"input_is_the_vrs_file", {{"three_sigma_vrs.out", wide_srs}}, "three_sigma_vrs.out\n1\n1\n0.05\n",
                "\n\n Input Error. The input file three_sigma_vrs.out is the output file three_sigma_vrs.out,"
                " which this run overwrites. Copy the SRS to a file of another name and give that name.",
                {{"three_sigma_vrs.out", wide_srs}}},
        refusal{"output_cannot_be_created", {{"srs.txt", wide_srs}, {"psd.out", "<dir>"}}, "srs.txt\n1\n1\n0.05\n",
                "\n\n Output Error. Could not create the file psd.out: Is a directory", {}},
        refusal{"method_not_a_number", {{"srs.txt", wide_srs}, {"psd.out", earlier}}, "srs.txt\nthree\n1\n0.05\n",
                "\n\n Input Error. The answer \"three\" is not a valid method. Type 1 for three sigma or 2 for n-sigma.",
                {{"psd.out", earlier}, {"srs.int", "<missing>"}}},
        refusal{"name_with_a_blank", {{"my", wide_srs}}, "my srs.txt\n1\n1\n0.05\n",
                "\n\n Input Error. The answer \"srs.txt\" is not a valid method. Type 1 for three sigma or 2 for n-sigma.",
                {{"my", wide_srs}}},
        // "my srs.txt" typed as it is named: the name ends at the blank.
        refusal{"name_with_blanks", {{"my srs.txt", wide_srs}, {"psd.out", earlier}}, "my srs.txt\n1\n1\n0.05\n",
                "\n\n Input Error. Could not open the input file my: No such file or directory",
                {{"my srs.txt", wide_srs}, {"psd.out", earlier}}},
        refusal{"answers_end", {{"srs.txt", wide_srs}}, "srs.txt\n1\n",
                "\n\n Input Error. The answers ended before the damping format was given.", {}},
        refusal{"no_answers", {}, "", "\n\n Input Error. The answers ended before the input file name was given.",
                {{"psd.out", "<missing>"}}},
        refusal{"duration_not_a_number", {{"srs.txt", wide_srs}}, "srs.txt 2 long\n",
                "\n\n Input Error. The answer \"long\" is not a valid duration. Type the duration in seconds, for example 60.",
                {}},
        refusal{"duration_zero", {{"srs.txt", wide_srs}}, "srs.txt 2 0 1 0.05\n",
                "\n\n Input Error. The duration must be a number of seconds above 0, not 0.", {}},
        refusal{"duration_nan", {{"srs.txt", wide_srs}}, "srs.txt 2 nan 1 0.05\n",
                "\n\n Input Error. The duration must be a number of seconds above 0, not nan.", {}},
        refusal{"format_not_a_number", {{"srs.txt", wide_srs}}, "srs.txt 1 ratio 0.05\n",
                "\n\n Input Error. The answer \"ratio\" is not a valid damping format. Type 1 for a damping ratio or 2 for Q.",
                {}},
        refusal{"damping_ratio_zero", {{"srs.txt", wide_srs}}, "srs.txt 1 1 0\n",
                "\n\n Input Error. The damping ratio must be a number above 0 (typically 0.05), not 0.", {}},
        refusal{"damping_ratio_infinite", {{"srs.txt", wide_srs}}, "srs.txt 1 1 1e999\n",
                "\n\n Input Error. The damping ratio must be a number above 0 (typically 0.05), not inf.", {}},
        refusal{"q_negative", {{"srs.txt", wide_srs}}, "srs.txt 1 2 -10\n",
                "\n\n Input Error. The amplification factor Q must be a number above 0 (typically 10), not -10.", {}},
        refusal{"q_too_small_to_invert", {{"srs.txt", wide_srs}}, "srs.txt 1 2 1e-320\n",
                "\n\n Input Error. The amplification factor Q must be a number above 0 (typically 10), not 9.99989e-321.",
                {}},
        // A damping ratio of 1 or more (Q of 0.5 or less) leaves the oscillator
        // without a resonance: such runs once ended with status 0 and a VRS 12
        // to 31 dB over the SRS.
        refusal{"damping_ratio_critical", {{"srs.txt", wide_srs}}, "srs.txt 1 1 1\n",
                "\n\n Input Error. The damping ratio must be below 1 (typically 0.05), not 1: at 1 and above the"
                " oscillator is critically damped or overdamped, has no resonance, and the synthesis cannot match"
                " the SRS.",
                {{"psd.out", "<missing>"}, {"srs.int", "<missing>"}}},
        refusal{"damping_ratio_overdamped", {{"srs.txt", wide_srs}}, "srs.txt 1 1 1.5\n",
                "\n\n Input Error. The damping ratio must be below 1 (typically 0.05), not 1.5: at 1 and above the"
                " oscillator is critically damped or overdamped, has no resonance, and the synthesis cannot match"
                " the SRS.",
                {}},
        refusal{"q_critical", {{"srs.txt", wide_srs}}, "srs.txt 2 60 2 0.5\n",
                "\n\n Input Error. The amplification factor Q must be above 0.5 (typically 10), not 0.5: at 0.5 and"
                " below the oscillator is critically damped or overdamped, has no resonance, and the synthesis"
                " cannot match the SRS.",
                {{"n_sigma_vrs.out", "<missing>"}}},
        refusal{"q_overdamped", {{"srs.txt", wide_srs}}, "srs.txt 1 2 0.4\n",
                "\n\n Input Error. The amplification factor Q must be above 0.5 (typically 10), not 0.4: at 0.5 and"
                " below the oscillator is critically damped or overdamped, has no resonance, and the synthesis"
                " cannot match the SRS.",
                {}},
        refusal{"q_a_thousandth", {{"srs.txt", wide_srs}}, "srs.txt 1 2 0.001\n",
                "\n\n Input Error. The amplification factor Q must be above 0.5 (typically 10), not 0.001: at 0.5 and"
                " below the oscillator is critically damped or overdamped, has no resonance, and the synthesis"
                " cannot match the SRS.",
                {}},
        refusal{"q_not_a_number", {{"srs.txt", wide_srs}}, "srs.txt 1 2 ten\n",
                "\n\n Input Error. The answer \"ten\" is not a valid amplification factor Q. Type a number such as 10.", {}}),
    test::case_name{});

INSTANTIATE_TEST_SUITE_P(
    srs_files, refusals,
    ::testing::Values(
        refusal{"negative_value", {{"srs.txt", "10 1\n20 -1\n"}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. Values must be positive",
                {{"psd.out", "<missing>"}, {"three_sigma_vrs.out", "<missing>"}, {"srs.int", "<missing>"},
                 {"srs.txt", "10 1\n20 -1\n"}}},
        refusal{"infinite_value", {{"srs.txt", "10 1\n20 inf\n"}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. Values must be finite numbers: point 2 of srs.txt reads as infinite or not a"
                " number (inf, nan, or a number beyond 1e308).",
                {{"psd.out", "<missing>"}}},
        // Once computed: 1235 G at 2016 Hz in srs.int, where the file says 2000 G at 2000 Hz.
        refusal{"frequencies_not_ascending", {{"srs.txt", "100 50\n2000 2000\n1000 1000\n10000 2000\n"}},
                "srs.txt 1 1 0.05\n",
                "\n\n Input Error. The frequencies of srs.txt must ascend: line 3 holds 1000 Hz after 2000 Hz."
                " Sort the points by frequency, each frequency once.",
                {{"srs.txt", "100 50\n2000 2000\n1000 1000\n10000 2000\n"}}},
        refusal{"frequency_repeated", {{"srs.txt", "10 1\n10 2\n2000 20\n"}}, "srs.txt 2 60 2 10\n",
                "\n\n Input Error. The frequencies of srs.txt must ascend: line 2 holds 10 Hz after 10 Hz."
                " Sort the points by frequency, each frequency once.",
                {}},
        // Reading that stops before the end of the file, a lone last number
        // and more points than the capacity are refused before the count
        // line, naming the line. The header once gave 0 points, the others a
        // table short of the file's, or with a point it does not hold.
        refusal{"header_line", {{"srs.txt", "Freq(Hz) Accel(G)\n10 1\n"}}, "srs.txt 1 1 0.05\n",
                ratio_prompt +
                    "\n\n Input Error. Line 1 of srs.txt holds \"Freq(Hz)\", which is not a number. The file must"
                    " begin with the first frequency and acceleration: remove any header line.",
                {{"psd.out", "<missing>"}, {"srs.int", "<missing>"}}},
        refusal{"trailing_text", {{"srs.txt", "10 1\n2000 20\nexported by a spreadsheet 1 2\n"}}, "srs.txt 1 2 10\n",
                q_prompt +
                    "\n\n Input Error. Line 3 of srs.txt holds \"exported\", which is not a number. The file must hold"
                    " pairs of frequency and acceleration alone: remove that text.",
                {{"psd.out", "<missing>"}, {"three_sigma_vrs.out", "<missing>"}}},
        refusal{"text_between_points", {{"srs.txt", "100 50\n500 312\n- 3 dB -\n2000 2000\n"}}, "srs.txt 1 1 0.05\n",
                ratio_prompt +
                    "\n\n Input Error. Line 3 of srs.txt holds \"-\", which is not a number. The file must hold"
                    " pairs of frequency and acceleration alone: remove that text.",
                {}},
        refusal{"decimal_comma_in_the_second_point", {{"srs.txt", "100 50\n500 312,5\n2000 2000\n"}}, "srs.txt 1 1 0.05\n",
                ratio_prompt +
                    "\n\n Input Error. Line 2 of srs.txt holds \"312,5\", which is not a number: 312 is followed by"
                    " \",5\". Separate the numbers by blanks or tabs, and write each as one number.",
                {}},
        refusal{"lone_last_number", {{"srs.txt", "10 1\n2000 20\n5000\n"}}, "srs.txt 1 1 0.05\n",
                ratio_prompt +
                    "\n\n Input Error. Line 3 of srs.txt holds the frequency 5000 Hz without its acceleration: the"
                    " file ends within a pair. Give the acceleration after it, or remove it.",
                {{"psd.out", "<missing>"}, {"srs.int", "<missing>"}}},
        // A file without a point is read as such: its count line comes before the refusal.
        refusal{"srs_file_without_a_point", {{"srs.txt", "\n \t\r\n"}, {"psd.out", earlier}}, "srs.txt 1 1 0.05\n",
                "\n\n number of input points = 0 \n"
                "\n\n Input Error. No pair of numbers was found at the start of srs.txt. The file must begin with the"
                " first frequency and acceleration: remove any header line.",
                {{"psd.out", earlier}, {"srs.int", "<missing>"}}},
        refusal{"single_point", {{"srs.txt", "50 3\n"}}, "srs.txt 1 1 0.05\n",
                "\n\n last = 1 \n"
                "\n\n Input Error. The SRS needs at least two points with accelerations above 0 that span a band"
                " of frequencies. Give srs.txt at least two points with different, ascending frequencies.",
                {{"psd.out", "<missing>"}, {"three_sigma_vrs.out", "<missing>"}, {"srs.int", "<missing>"}}},
        refusal{"zero_then_nonzero_acceleration", {{"srs.txt", "10 0\n20 5\n"}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. The SRS has no defined value at 10.5946 Hz: a zero acceleration cannot be"
                " followed by a non-zero one on log-log axes. Replace the zero accelerations in srs.txt by"
                " small positive values.",
                {{"psd.out", "<missing>"}, {"srs.int", "<missing>"}}},  // the trace once held "nan" rows here
        refusal{"duration_too_short", {{"srs.txt", wide_srs}}, "srs.txt 2 0.05 1 0.05\n",
                "\n\n Input Error. The duration 0.05 s is too short for the n-sigma method: frequency times"
                " duration must be above 1 at every frequency. With the lowest frequency 10 Hz, enter a"
                " duration above 0.1 s.",
                {{"n_sigma_vrs.out", "<missing>"}}},
        refusal{"grid_beyond_capacity", {{"srs.txt", "1 1\n1e260 1\n"}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. The frequencies run from 1 Hz to 1e+260 Hz, more than the 9999"
                " twelfth-octave steps (833 octaves) that the analysis grid holds. Check the first and the"
                " last frequency of srs.txt.",
                {{"srs.int", "<missing>"}}},
        // Once a calculation error after the work: the synthesis overflowed at 10 Hz.
        refusal{"overflow_in_the_synthesis", {{"srs.txt", "10 1e300\n2000 1e300\n"}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. The acceleration 1e+300 G on line 1 of srs.txt is too large: an acceleration must be"
                " 0 or from 1e-130 G to 1e+130 G, for the synthesis works with its square in double precision. Check"
                " the value on that line.",
                {{"psd.out", "<missing>"}, {"three_sigma_vrs.out", "<missing>"}}},
        // Values that the synthesis cannot compute in double precision, refused
        // before the work. 3e-159 G once gave a PSD of subnormal numbers and zeros, exit 0.
        refusal{"acceleration_of_3e_159_g", {{"srs.txt", "10 3e-159\n100 3e-159\n1000 3e-159\n"}, {"psd.out", earlier}},
                "srs.txt 1 2 10\n",
                "\n\n Input Error. The acceleration 3e-159 G on line 1 of srs.txt is too small: an acceleration must"
                " be 0 or from 1e-130 G to 1e+130 G, for the synthesis works with its square in double precision."
                " Check the value on that line.",
                {{"psd.out", earlier}, {"srs.int", "<missing>"}}},
        // Once exit 0 with a PSD of subnormal numbers: about 1e-308 G^2/Hz.
        refusal{"psd_below_the_doubles", {{"srs.txt", "1e307 1\n1.7e308 2\n"}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. The point of 1 G at 1e+307 Hz on line 1 of srs.txt gives a PSD of about 1e-308"
                " G^2/Hz with Q = 10, and the synthesis computes PSD values from 1e-270 to 1e+270 G^2/Hz only. Check"
                " the acceleration and the frequency on that line, and the damping.",
                {{"psd.out", "<missing>"}}},
        // A dip of 72 dB an octave over three octaves: the PSD falls below the
        // doubles at 4833 Hz (once written as zeros, exit 0). 1.4551915228366852e-09 = 100 / 8^12.
        refusal{"srs_dips_too_steeply", {{"srs.txt", "10 100\n1000 100\n8000 1.4551915228366852e-09\n64000 100\n"}},
                "srs.txt 1 1 0.05\n",
                "\n\n Calculation Error. The synthesis drove the PSD at 4832.64 Hz below the range of double-precision"
                " numbers (2.22507e-308 G^2/Hz) and cannot match the SRS there: it changes by too many decades within"
                " too few octaves between line 2 (100 G at 1000 Hz) and line 3 (1.45519e-09 G at 8000 Hz) of srs.txt."
                " No result was written. Check the points on those lines.",
                {{"psd.out", "<missing>"}, {"three_sigma_vrs.out", "<missing>"}, {"srs.int", "<missing>"}}},
        refusal{"full_disk", {{"srs.txt", wide_srs}, {"psd.out", "->/dev/full"}}, "srs.txt 1 1 0.05\n",
                "\n\n Output Error. Could not write the file psd.out: No space left on device", {{"srs.txt", wide_srs}}},
        // A number is a whole word: "1.5.5" was read as 1.5 Hz and 0.5 G, and a
        // NUL byte ended the table, pairing 2000 Hz with the 1 G before it.
        refusal{"number_that_runs_on", {{"srs.txt", "10 1\n1.5.5 50\n2000 20\n"}, {"psd.out", earlier}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. Line 2 of srs.txt holds \"1.5.5\", which is not a number: 1.5 is followed by"
                " \".5\". Separate the numbers by blanks or tabs, and write each as one number.",
                {{"psd.out", earlier}, {"srs.int", "<missing>"}}},
        refusal{"nul_byte", {{"srs.txt", std::string("10 1\n2000\0" "20\n", 13)}}, "srs.txt 1 2 10\n",
                "\n\n Input Error. Line 2 of srs.txt holds \"2000\\x0020\", which is not a number: 2000 is"
                " followed by \"\\x0020\". Separate the numbers by blanks or tabs, and write each as one number.",
                {{"psd.out", "<missing>"}}},
        // A comma cuts the first pair short: a comma-separated file.
        refusal{"comma_separated", {{"srs.csv", "10,1\n2000,20\n"}, {"psd.out", earlier}}, "srs.csv 1 1 0.05\n",
                "\n\n Input Error. The first point of srs.csv is cut short by a comma. The values must be separated"
                " by blanks or tabs, not by commas, and decimals written with a point: save the file as text"
                " separated by blanks or tabs.",
                {{"srs.csv", "10,1\n2000,20\n"}, {"psd.out", earlier}}},
        refusal{"nan_from_a_failed_computation", {{"srs.txt", "10 1\n100 NaN\n2000 20\n"}, {"srs.int", "trace"}},
                "srs.txt 1 1 0.05\n",
                "\n\n Input Error. Values must be finite numbers: point 2 of srs.txt reads as infinite or not a"
                " number (inf, nan, or a number beyond 1e308).",
                {{"srs.txt", "10 1\n100 NaN\n2000 20\n"}, {"srs.int", "trace"}}},
        // "Unicode text" as spreadsheets export it: UTF-16, little-endian, with its mark.
        refusal{"utf16_file", {{"srs.txt", utf16_srs}, {"psd.out", earlier}}, "srs.txt 1 1 0.05\n",
                "\n\n Input Error. The file srs.txt is UTF-16 text (saved as \"Unicode text\"). Save it as plain"
                " text or UTF-8 text and give it again.",
                {{"srs.txt", utf16_srs}, {"psd.out", earlier}}},
        refusal{"trace_on_a_full_disk", {{"srs.txt", wide_srs}, {"srs.int", "->/dev/full"}}, "srs.txt 1 1 0.05\n",
                "\n\n Output Error. Could not write the file srs.int: No space left on device", {{"srs.txt", wide_srs}}},
        refusal{"binary_file", {{"data.bin", program_bytes}, {"psd.out", earlier}}, "data.bin 1 1 0.05\n",
                ratio_prompt + "\n\n Input Error. Line 1 of data.bin holds \"" + first_word_shown(program_bytes) +
                    "\", which is not a number. The file must begin with the first frequency and acceleration: remove"
                    " any header line.",
                {{"data.bin", program_bytes}, {"psd.out", earlier}}}),
    test::case_name{});

// The table of wide_srs written the ways other tools write it: each run must
// end exactly as the run on the plain two-column file, transcript and files.
struct shape {
    const char* name;
    // Written byte for byte as given here and, after the run, compared with the input file to show
    // that reading did not rewrite it.
    std::string content;
};

void PrintTo(const shape& row, std::ostream* os) { *os << row.name; }

class same_table : public ::testing::TestWithParam<shape> {};

// Runs the plain and the reshaped table in separate folders and compares the outcomes, so no
// expected numbers are needed here.
TEST_P(same_table, gives_the_results_of_the_plain_file)
{
    scratch_dir plain;
    scratch_dir shaped;
    write_file(plain / "srs.txt", wide_srs);
    write_file(shaped / "srs.txt", GetParam().content);
    // A leftover result in the second folder: the comparison of psd.out then also shows that a
    // successful run replaces the old file whole.
    write_file(shaped / "psd.out", earlier);
    const auto expected = run_quorvane(plain, "srs.txt 1 2 10\n");
    const auto result = run_quorvane(shaped, "srs.txt 1 2 10\n");
    // Without this, two runs that failed in the same way would count as equal.
    ASSERT_EQ(expected.status, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, expected.transcript);
    for (const char* name : {"psd.out", "three_sigma_vrs.out", "srs.int"}) {
        EXPECT_EQ(read_file(shaped / name), read_file(plain / name)) << name;
    }
    // Compared as raw bytes, because line ends and the byte-order mark are what these rows vary.
    EXPECT_EQ(test::read_bytes(shaped / "srs.txt"), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    srs_files, same_table,
    ::testing::Values(
        shape{"windows_line_ends", "10 1\r\n2000 20\r\n"},
        shape{"mac_line_ends", "10 1\r2000 20\r"},
        shape{"byte_order_mark", "\xEF\xBB\xBF" "10 1\n2000 20\n"},
        shape{"byte_order_mark_and_windows_line_ends", "\xEF\xBB\xBF" "10\t1\r\n2000\t20\r\n"},
        shape{"exponents", "1e1 1E0\n2.0e3 2e+1\n"},
        shape{"one_line_tabs", "\t10\t1\t2000\t20"},
        shape{"no_final_line_end", "10 1\n2000 20"}),
    test::case_name{});

TEST(run, file_of_a_million_rows_is_refused_at_point_10001)
{
    // Row k: f = 10 + k/100 Hz, a = f/10 G. The first 10000 points were once
    // taken, 10 Hz to 109.99 Hz, and the rest dropped without a word.
    scratch_dir dir;
    std::string rows;
    rows.reserve(20'000'000);
    char line[40];
    for (int k = 0; k < 1'000'000; ++k) {
        std::snprintf(line, sizeof line, "%d.%02d %d.%03d\n", 10 + k / 100, k % 100, 1 + k / 1000, k % 1000);
        rows += line;
    }
    write_file(dir / "big.txt", rows);
    write_file(dir / "psd.out", earlier);
    const auto result = run_quorvane(dir, "big.txt 1 2 10\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.transcript, banner + method_prompt + format_prompt + q_prompt +
                                     "\n\n Input Error. big.txt holds more than 10000 points: point 10001 begins on"
                                     " line 10001. Give the SRS in 10000 points at most.\n" +
                                     key_press);
    EXPECT_EQ(read_file(dir / "psd.out"), earlier);
    EXPECT_FALSE(std::filesystem::exists(dir / "three_sigma_vrs.out"));
    EXPECT_FALSE(std::filesystem::exists(dir / "srs.int"));
    EXPECT_TRUE(read_file(dir / "big.txt") == rows);  // not printed: 14 MB
}

// Damping at the ends of the range that the dialogue takes. Light damping,
// beyond the tools' Q 1000, still gives a VRS that meets the SRS and stays
// taken: the VRS file (4 significant digits) against the trace srs.int (5),
// whose row i is grid point i + 1, agree to rounding; 0.1 dB leaves room for
// the 31 corrections' residue. Near critical damping a run still ends.
TEST(run, damping_near_the_ends_of_its_range_runs)
{
    struct damping_case {
        const char* answers;
        bool meets;  // the VRS meets the SRS within 0.1 dB
    };
    for (const damping_case r : {damping_case{"srs.txt 1 2 20000\n", true}, damping_case{"srs.txt 1 1 0.0001\n", true},
                                 damping_case{"srs.txt 1 1 0.99\n", false}, damping_case{"srs.txt 1 2 0.51\n", false}}) {
        scratch_dir dir;
        write_file(dir / "srs.txt", wide_srs);
        const auto result = run_quorvane(dir, r.answers);
        EXPECT_EQ(result.status, 0) << r.answers << result.transcript;
        EXPECT_NE(result.transcript.find(wide_grid + closing("three_sigma_vrs.out")), std::string::npos) << r.answers;
        if (!r.meets) continue;
        const std::vector<row> vrs = result_rows(read_file(dir / "three_sigma_vrs.out"));
        const std::string trace = read_file(dir / "srs.int");
        const char* at = trace.c_str();
        double worst = 0;
        for (std::size_t i = 1; i < vrs.size(); ++i) {
            char* end = nullptr;
            std::strtod(at, &end);
            const double target = std::strtod(end, &end);
            at = end;
            worst = std::max(worst, std::abs(20 * std::log10(vrs[i].y / target)));
        }
        EXPECT_LT(worst, 0.1) << r.answers;
    }
}

// The result files appear whole at the end of a run: a run refused on its SRS
// file, or ended by a calculation error, leaves those of the run before as
// they were (they were once left empty), and no temporary file beside them.
TEST(run, a_refused_run_leaves_the_results_of_the_run_before)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", wide_srs);
    ASSERT_EQ(run_quorvane(dir, "srs.txt 1 1 0.05\n").status, 0);
    const char* const results[] = {"psd.out", "three_sigma_vrs.out", "srs.int"};
    std::map<std::string, std::string> good;
    for (const char* name : results) good[name] = test::read_bytes(dir / name);
    // Makes sure that the results to be preserved are real ones, since the comparisons below would
    // also hold for empty files.
    ASSERT_EQ(result_rows(test::text_of(good["psd.out"])).size(), 93u);
    // The two contents fail at different stages: the header line stops the reading of the file,
    // while 1e300 G passes it and fails in the synthesis, when the grid is already laid. Even then
    // the earlier srs.int must survive.
    for (const std::string refused : {"Freq(Hz) Accel(G)\n10 1\n2000 20\n", "10 1e300\n2000 1e300\n"}) {
        write_file(dir / "srs.txt", refused);
        const auto result = run_quorvane(dir, "srs.txt 1 1 0.05\n");
        EXPECT_EQ(result.status, 1);
        // Matches both "Input Error." and "Calculation Error.", as the two contents end in
        // different kinds.
        EXPECT_NE(result.transcript.find(" Error. "), std::string::npos) << result.transcript;
        for (const char* name : results) EXPECT_EQ(test::read_bytes(dir / name), good[name]) << name << " after " << refused;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"srs.txt", "psd.out", "three_sigma_vrs.out", "srs.int"}));
    }
}

// A run stopped at a prompt (Ctrl-C, or its window closed) leaves no file:
// the result files are created only by the steps that write them.
TEST(run, stopped_at_a_prompt_leaves_no_file)
{
#ifdef _WIN32
    GTEST_SKIP() << "the test sends a POSIX signal";
#else
    scratch_dir dir;
    write_file(dir / "srs.txt", wide_srs);
    // The answers stop after the method; the program waits at the damping prompt until the signal.
    const std::string command = test::in_folder(dir.path()) + "{ printf 'srs.txt 1\\n'; sleep 3; } | " +
                                test::program_command() + " > /dev/null & sleep 1; kill -INT $!; wait";
    test::system_status(command);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"srs.txt"});
#endif
}

TEST(run, read_only_folder)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no write permission on folders for std::filesystem::permissions to take away"
                    " (it sets the read-only attribute, which does not stop new files)";
#else
    // The program runs as a user whom the folder's permissions bind (nobody,
    // where the test runs as root), from a copy beside the folder that user
    // can reach; standard input and output of the run lie elsewhere too.
    scratch_dir dir;
    scratch_dir elsewhere;
    write_file(dir / "srs.txt", wide_srs);
    write_file(dir / "srs.int", "trace");
    write_file(elsewhere / ".answers", "srs.txt 1 1 0.05\n");
    const auto program = elsewhere / "quorvane";
    std::filesystem::copy_file(QUORVANE_EXE, program);
    ASSERT_TRUE(test::hand_over(dir.path()) && test::hand_over(elsewhere.path()));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::filesystem::permissions(elsewhere.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                                      std::filesystem::perms::others_read);
    const std::string command = test::in_folder(dir.path()) + test::quoted(program) + " < " +
                                test::quoted(elsewhere / ".answers") + " > " + test::quoted(elsewhere / ".transcript");
    EXPECT_EQ(test::as_unprivileged([&] { return test::system_status(command); }), 1);
    EXPECT_EQ(read_file(elsewhere / ".transcript"),
              banner + "\n\n Output Error. Could not create the file psd.out: Permission denied\n" + key_press);
    EXPECT_EQ(read_file(dir / "srs.txt"), wide_srs);
    EXPECT_EQ(read_file(dir / "srs.int"), "trace");
#endif
}

}  // namespace
}  // namespace qv
