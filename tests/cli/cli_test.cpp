// The command-line room on a small tool of its own: every shared option, the
// order in which faults are reported, CLI11's errors in the house's words,
// the help's layout and the message writers.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "oscillator/oscillator.h"
#include "support.h"

namespace qv::cli {
namespace {

using test::exactly;

// The 19 is the column where the help's descriptions start, counted from 0: "  -o FILE" is 9
// characters wide and gets 10 blanks after it.
constexpr tool example{"tool", "Usage: tool [options] FILE\n\nOptions:\n", "\nExit status: 0 done, 2 a usage error.\n", 19};

// The initial values are what a test sees for an option that was not given, such as 6 breakpoints
// or seed 1.
struct settings {
    damping_value damping;
    double duration = 0, fmin = 0, fmax = 0, sample_rate = 0;
    int threads = 0, breakpoints = 6;
    std::uint64_t seed = 1;
    bool all = false;
    std::string out, plot, file;
};

// Declares the tool's options, parses `args` (blank-separated) and checks the damping.
settings parse(const std::vector<std::string>& args, damping_range range = damping_range::oscillating)
{
    // Declared before cmd, so it outlives it: the options are bound to these fields first and
    // cmd.parse writes to them later.
    settings s;
    command cmd(example);
    // --q and --damping share one damping_value, which ends up holding a ratio whichever of the
    // two was given.
    q_option(cmd, "amplification factor Q", s.damping, range);
    damping_option(cmd, "damping ratio R", s.damping, range);
    duration_option(cmd, "duration T in seconds", s.duration);
    band_option(cmd, "the band", s.fmin, s.fmax);
    frequency_option(cmd, "--sample-rate", "FS", "sample rate", s.sample_rate);
    threads_option(cmd, "worker threads", s.threads);
    breakpoints_option(cmd, "breakpoints", s.breakpoints);
    seed_option(cmd, "seed", s.seed);
    cmd.flag("--all", "all of it", s.all);
    plot_option(cmd, "the plot", s.plot);
    output_option(cmd, "the output", s.out);
    cmd.help_and_version();
    cmd.operand("file", s.file);
    // The program's name takes the place of argv[0]; the arguments under test follow it.
    std::vector<std::string> words{"tool"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop: a
    // later insertion could move the strings and leave argv dangling.
    for (std::string& w : words) argv.push_back(w.data());
    cmd.parse(static_cast<int>(argv.size()), argv.data());
    // Comes after the parse because the damping is known only then; it takes the same range as the
    // two option declarations above.
    check_damping(cmd, s.damping, range);
    return s;
}

TEST(command, takes_the_values_as_given)
{
    // Mixes the forms --name=value and --name value, gives --threads twice, and uses "-" both as
    // the value of -o and as the operand.
    const settings s = parse({"--q=20", "--duration", "60", "--band", "10", "2000", "--threads", "2", "--threads=3",
                              "--seed", "18446744073709551615", "--all", "-o", "-", "--plot", "p.svg", "-"});
    // By 1/(2 Q), Q = 20 is a ratio of 1/40 = 0.025.
    EXPECT_EQ(s.damping.ratio, damping_from_q(20));
    EXPECT_EQ(s.duration, 60);
    EXPECT_EQ(s.fmin, 10);
    EXPECT_EQ(s.fmax, 2000);
    EXPECT_EQ(s.threads, 3);  // the last one given
    // 2^64 - 1, the largest seed. Read by way of a double it would round to 2^64 and no longer
    // fit.
    EXPECT_EQ(s.seed, 18446744073709551615u);
    EXPECT_TRUE(s.all);
    EXPECT_TRUE(is_standard_stream(s.out));
    EXPECT_EQ(s.plot, "p.svg");
    EXPECT_TRUE(is_standard_stream(s.file));
    // After "--" an argument that begins with a dash is the operand; so is a negative number.
    EXPECT_EQ(parse({"--band=1", "5", "--", "-x"}).file, "-x");
    // The first value of --band may be joined by "=" while the second is the next word, so 5 is
    // FMAX here and not the operand.
    EXPECT_EQ(parse({"--band=1", "5", "--", "-x"}).fmax, 5);
    // Accepted because parse takes the oscillating range by default; the positive range refuses 0.
    EXPECT_EQ(parse({"--damping", "0"}).damping.ratio, 0);
}

struct refusal {
    // Keep it unique in the table and made of letters, digits and underscores, as gtest requires
    // of the names of parameterised tests.
    std::string name;
    std::vector<std::string> args;
    std::string message;  // after "tool: ", before the hint line
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of refusal.
// Without it a failure would print the bytes of the object.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.name; }

class refusals : public ::testing::TestWithParam<refusal> {};

TEST_P(refusals, end_with_status_2_the_message_and_the_hint)
{
    const refusal& r = GetParam();
    // The statement runs in a child process, so the exit does not end the test program. The case
    // also fails if parse returns, or if standard error holds anything but these two lines.
    EXPECT_EXIT(parse(r.args), ::testing::ExitedWithCode(2),
                exactly("tool: " + r.message + "\nTry 'tool --help' for more information.\n"));
}

// The first two rows put an unknown option and a bad value in both orders, so a parser that looked
// for one kind of fault first would fail one of them. Numeric rows sit just past a limit where
// there is one: 21 breakpoints against 20, and a seed of 2^64 against 2^64 - 1.
INSTANTIATE_TEST_SUITE_P(
    table, refusals,
    ::testing::Values(
        // The first fault in the order of the arguments, whichever kind it is.
        refusal{"unknown_before_a_bad_value", {"--bogus=1", "--threads", "0"}, "unknown option \"--bogus\""},
        refusal{"bad_value_before_an_unknown", {"--threads", "0", "-x"},
                "--threads needs a whole number from 1 to 256, not \"0\""},
        refusal{"surplus_operand_before_a_bad_value", {"a", "b", "--threads", "0"},
                "one file at most, not both \"a\" and \"b\""},
        refusal{"operands_after_the_mark", {"--", "-x", "--bogus"}, "one file at most, not both \"-x\" and \"--bogus\""},
        refusal{"value_missing", {"--duration"}, "--duration needs a value"},
        refusal{"value_missing_as_typed", {"a", "--output"}, "--output needs a value"},
        refusal{"second_value_missing", {"--band", "10"}, "--band needs 2 values"},
        refusal{"empty_value", {"--plot=", "a"}, "--plot needs a file name"},
        refusal{"flag_with_a_value", {"--all=yes"}, "--all takes no value"},
        refusal{"flag_with_an_empty_value", {"--all=", "a"}, "--all takes no value"},
        refusal{"duration_0", {"--duration", "0"}, "--duration needs a number above 0, not \"0\""},
        refusal{"band_reversed", {"--band", "100", "10"}, "--band needs FMIN below FMAX, not 100 Hz and 10 Hz"},
        refusal{"band_not_a_number", {"--band", "10", "x"}, "--band needs a number above 0, not \"x\""},
        refusal{"sample_rate_infinite", {"--sample-rate", "inf"}, "--sample-rate needs a number above 0, not \"inf\""},
        refusal{"breakpoints_21", {"--breakpoints", "21"}, "--breakpoints needs a whole number from 2 to 20, not \"21\""},
        refusal{"seed_beyond_64_bits", {"--seed", "18446744073709551616"},
                "--seed needs a whole number from 0 to 18446744073709551615, not \"18446744073709551616\""},
        refusal{"damping_and_q", {"--damping", "0.05", "--q", "10"},
                "--damping and --q exclude each other: give the damping once"}),
    test::case_name());

// The one damping range of every tool, at its edges and beyond: a damping
// ratio from 0.0005 to below 1 (Q above 0.5 up to 1000); 0 only where the
// response is in time. Each row: the option, the value, the ratio expected
// (exact: a ratio as typed, or 1/(2 Q) done by hand) or -1 for a refusal.
TEST(damping, one_range_in_every_tool)
{
    struct row {
        const char* option;
        const char* text;
        // A refusal is -1 and not 0, since 0 is itself a ratio that the oscillating range accepts.
        double positive, oscillating;
    };
    // The two columns differ in the first row alone. The limits on Q mirror those on the ratio: Q
    // = 0.5 gives 1, which is excluded, Q = 1000 gives 0.0005, which is included, and Q = 1000.1
    // gives about 0.00049995, just too small.
    const row rows[] = {
        {"--damping", "0", -1, 0},
        {"--damping", "1e-320", -1, -1},
        {"--damping", "0.0004999", -1, -1},
        {"--damping", "0.0005", 0.0005, 0.0005},
        {"--damping", "0.999", 0.999, 0.999},
        {"--damping", "1", -1, -1},
        {"--damping", "1e308", -1, -1},
        {"--damping", "nan", -1, -1},
        {"--damping", "-0.05", -1, -1},
        {"--damping", "0.05x", -1, -1},
        {"--q", "0.5", -1, -1},
        {"--q", "0.5000001", 0.99999980000004, 0.99999980000004},  // 1/(1 + 2e-7)
        {"--q", "1000", 0.0005, 0.0005},
        {"--q", "1000.1", -1, -1},
        {"--q", "1e15", -1, -1},
        {"--q", "1e300", -1, -1},
        {"--q", "1e-320", -1, -1},
        {"--q", "0", -1, -1},
        {"--q", "inf", -1, -1},
    };
    const std::string hint = "\nTry 'tool --help' for more information.\n";
    for (const row& r : rows) {
        for (const damping_range range : {damping_range::positive, damping_range::oscillating}) {
            SCOPED_TRACE(std::string(r.option) + " " + r.text +
                         (range == damping_range::positive ? ", positive" : ", oscillating"));
            const double expected = range == damping_range::positive ? r.positive : r.oscillating;
            if (expected >= 0) {
                // Allows 4 units in the last place, which leaves room for the rounding of 1/(2 Q).
                EXPECT_DOUBLE_EQ(parse({r.option, r.text}, range).damping.ratio, expected);
                continue;
            }
            // The text for --q is the same in both ranges, as no Q above 0.5 up to 1000 stands for
            // a ratio of 0; the text for --damping names 0 only where it is accepted.
            const std::string message =
                std::string(r.option) == "--q"
                    ? "tool: --q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not \""
                    : range == damping_range::positive
                          ? "tool: --damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000),"
                            " not \""
                          : "tool: --damping needs 0 (undamped) or a damping ratio from 0.0005 to below 1 (Q above 0.5"
                            " up to 1000), not \"";
            // The refused value is quoted as typed, so 1e-320 or 0.05x must come back character
            // for character.
            EXPECT_EXIT(parse({r.option, r.text}, range), ::testing::ExitedWithCode(2),
                        exactly(message + r.text + "\"" + hint));
        }
    }
}

// The help: each row's label, its description from the tool's column or on
// the next line where the label reaches it, further lines indented.
TEST(command, help_in_the_house_layout)
{
    command cmd(example);
    std::string out;
    double hz = 0;
    output_option(cmd, "the output (default standard output)", out);
    // With its indent of 2 this label is 18 wide, which leaves a single blank before column 19, so
    // the description moves to the next line. The line break inside it checks that the second line
    // is indented too.
    frequency_option(cmd, "--sample-rate", "FS", "sample rate in Hz,\nabove 0", hz);
    cmd.help_and_version();
    EXPECT_EQ(cmd.help(), "Usage: tool [options] FILE\n\nOptions:\n"
                          "  -o FILE          the output (default standard output)\n"
                          "  --sample-rate FS\n"
                          "                   sample rate in Hz,\n"
                          "                   above 0\n"
                          "  --help           print this help and exit\n"
                          "  --version        print the version and exit\n"
                          "\nExit status: 0 done, 2 a usage error.\n");
    // --version ends the run with status 0 before --bogus is reported. gtest compares standard
    // error alone, so the empty text means no complaint was written; the version line itself is
    // not checked.
    EXPECT_EXIT(parse({"--version", "--bogus"}), ::testing::ExitedWithCode(0), exactly(""));
}

// Memory that cannot be had, anywhere in a tool's steps: a message and exit
// status 1, not an abort.
TEST(messages, memory_that_cannot_be_had)
{
    set_program("tool");
    char name[] = "tool";
    char* argv[] = {name, nullptr};
    // Throws what a failed allocation throws, so the test needs no real shortage of memory.
    const auto greedy = [](int, char**) -> int { throw std::bad_alloc(); };
    EXPECT_EXIT(run_tool(greedy, 1, argv, "give a shorter record"), ::testing::ExitedWithCode(1),
                exactly("tool: not enough memory for this job: give a shorter record\n"));
    // A normal return passes through unchanged: argc is 1, so the status is 1 + 6 = 7.
    EXPECT_EQ(run_tool([](int argc, char**) { return argc + 6; }, 1, argv, ""), 7);
}

TEST(messages, bytes_in_three_digits)
{
    // Units step by 1000, and the unit must suit the rounded number: 999.6e6 would round to 1000
    // MB and so reads 1 GB, while 999.4e6 stays 999 MB. EB is the last unit, so 6.4e300 bytes fall
    // back on an exponent, 6.4e300 / 1e18 = 6.4e282.
    const struct {
        double bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},         {999, "999 bytes"},      {1000, "1 kB"},         {6144000, "6.14 MB"},
                 {204800000, "205 MB"}, {2.048e9, "2.05 GB"},     {999.4e6, "999 MB"},   {999.6e6, "1 GB"},
                 {6.4e300, "6.4e+282 EB"}};
    for (const auto& c : cases) EXPECT_EQ(bytes_text(c.bytes), c.text) << c.bytes;
}

TEST(messages, name_the_program)
{
    set_program("tool");
    // A fault in a file ends with status 1, where a usage error ends with 2.
    EXPECT_EXIT(file_fail("%s:%d: not a number", "rec.csv", 3), ::testing::ExitedWithCode(1),
                exactly("tool: rec.csv:3: not a number\n"));
    // Unlike file_fail, message returns, so the exit after the comma gives EXPECT_EXIT the end of
    // process that it waits for.
    EXPECT_EXIT((message("wrote %s", "a.txt"), std::exit(0)), ::testing::ExitedWithCode(0),
                exactly("tool: wrote a.txt\n"));
}

}  // namespace
}  // namespace qv::cli
