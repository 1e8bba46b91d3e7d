// The command line of the conventional tools (quorvane-srs, quorvane-report
// and those to come), on CLI11: one declaration per option, beside its help
// text and the check of its value; the help and version texts; the message
// writers; the checks of the values that several tools share.
//
//     constexpr qv::cli::tool tool{"quorvane-shock",
//         "Usage: quorvane-shock [options] SRS\n...\n\nOptions:\n",   // the help above the options
//         "\nExit status: 0 done, 1 ..., 2 a usage error.\n",           // and below them
//         19};                                                          // column of the descriptions
//     qv::cli::command cmd(tool);                 // names the program in every message
//     qv::cli::q_option(cmd, "amplification factor Q (default 10)", opt.damping,
//                       qv::cli::damping_range::positive);
//     qv::cli::duration_option(cmd, "duration T in seconds", opt.duration);
//     qv::cli::output_option(cmd, "write to FILE (default or - standard output)", opt.out);
//     cmd.flag("--all", "the three peaks as columns", opt.all);
//     cmd.help_and_version();                     // always last: the help lists them last
//     cmd.operand("SRS file", opt.srs);
//     cmd.parse(argc, argv);                      // --help, --version and usage errors end here
//     if (!cmd.has_operand()) qv::cli::usage_fail("no SRS file given: ...");
//     qv::cli::check_damping(cmd, opt.damping, qv::cli::damping_range::positive);
//     ...
//     qv::cli::file_fail("%s:%ld: not a number", name, line);   // exit 1
//
// Conventions, the same in every tool: options before or after the operands,
// `--name value` or `--name=value`, `--` ends the options; `-` is an operand
// (standard input for a record, standard output for -o). Every value is
// checked as its option is read, in the order given, and the first fault
// ends the process: "PROGRAM: what is wrong" and the hint "Try 'PROGRAM
// --help' for more information." on standard error, exit status 2. A later
// option given again replaces the earlier value.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console.h"

namespace qv::cli {

// What a tool's help shows around its options, and where their descriptions begin.
struct tool {
    const char* name;   // "quorvane-srs": the start of every message
    const char* head;   // the help up to and including "Options:\n"
    const char* tail;   // the help after the options' rows
    int column;         // column of the options' descriptions
};

// The version of the house's tools: "1.2".
const char* version();

// The program's name in the messages, as the last command declared it ("" before).
const char* program();

// Names the program in the messages without a command: for tests of a tool's steps.
void set_program(const char* name);

// "PROGRAM: " and the printf-style message as a line on standard error.
void message(const char* format, ...) QV_PRINTF_LIKE;

// Progress of long work on standard error, at a terminal, once it has taken a
// second: "PROGRAM: simulating the PSD: 37 of 100 tests, 51 s left",
// rewritten in place. The work's end (done reaching total) clears the line
// and starts the clock again for the next piece of work; so does the end of
// the object.
class progress_line {
public:
    explicit progress_line(std::string what);
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    void operator()(int done, int total);

    // For work that cannot count its steps, known beforehand to be long:
    // "PROGRAM: what" at once, until clear() or the end of the object.
    void status();
    void clear();

private:
    std::string what_;
    std::chrono::steady_clock::time_point start_;
    bool shown_;
    int width_ = 0;
};

// Ends the process for a usage error: the message, the hint line, exit status 2.
[[noreturn]] void usage_fail(const char* format, ...) QV_PRINTF_LIKE;

// Ends the process for a file missing, malformed or not writable: the message
// ("FILE: ..." or "FILE:LINE: ..."), exit status 1.
[[noreturn]] void file_fail(const char* format, ...) QV_PRINTF_LIKE;

// Runs a tool's steps, run(argc, argv), and returns its exit status; memory
// that cannot be had (std::bad_alloc, anywhere in the steps) ends it with
// "PROGRAM: not enough memory for this job: WHAT_TO_DO" and exit status 1.
// The tools' main functions are this call alone.
int run_tool(int (*run)(int, char**), int argc, char** argv, const char* what_to_do);

// A number of bytes as the messages give it, in 3 digits: "820 kB", "2.15 GB".
std::string bytes_text(double bytes);

// True when `name` is "-", the name of standard input (a record) or standard output (-o).
inline bool is_standard_stream(const std::string& name) { return name == "-"; }

// How the messages name standard input and standard output.
inline constexpr const char* standard_input = "standard input";
inline constexpr const char* standard_output = "standard output";

// A tool's command line. `names` is a comma-separated list, the first shown
// in the help and in the messages ("-o,--output"); `meta` names the value in
// the help ("FILE"); `help` is the description, its further lines after "\n".
class command {
public:
    explicit command(const tool& t);
    ~command();
    command(const command&) = delete;
    command& operator=(const command&) = delete;

    // An option that takes one value: `take` checks it (ending with usage_fail) and keeps it.
    void value(const char* names, const char* meta, const char* help, std::function<void(const std::string&)> take);

    // An option that takes `count` values (--band FMIN FMAX).
    void values(const char* names, const char* meta, const char* help, int count,
                std::function<void(const std::vector<std::string>&)> take);

    // An option without a value: sets `target`, or calls `act` (which may
    // refuse it); with a value, a usage error.
    void flag(const char* names, const char* help, bool& target);
    void flag(const char* names, const char* help, std::function<void()> act);

    // A non-empty text: "" is "NAME needs WHAT".
    void text(const char* names, const char* meta, const char* help, std::string& target, const char* what);

    // A finite number above 0.
    void positive(const char* names, const char* meta, const char* help, double& target);

    // A whole number from lo to hi.
    void whole(const char* names, const char* meta, const char* help, int& target, long lo, long hi);

    // One of `words`: target becomes its index.
    void choice(const char* names, const char* meta, const char* help, std::vector<std::string> words, int& target);

    // --help (also -h) and --version: each prints its text on standard output and ends with status 0.
    void help_and_version();

    // The operand, at most one: "one WHAT at most, not both "A" and "B"".
    void operand(const char* what, std::string& target);

    // Reads the command line; returns only when it is well-formed.
    void parse(int argc, char** argv);

    // True when the operand was given.
    bool has_operand() const;

    // True when the option (by its first name) was given.
    bool given(const char* name) const;

    // Of the options named, the one given last; nullptr when none was.
    const char* last_given(std::initializer_list<const char*> names) const;

    // The help text.
    std::string help() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The checks of single values, with the words of every tool: each ends the
// process with a usage error naming `option` and the text as typed.
double number_above_0(const char* option, const std::string& text);
long whole_number(const char* option, const std::string& text, long lo, long hi);

// "A and B exclude each other" (with ": TAIL" after it when tail is not empty),
// when both were given.
void exclusive(const command& cmd, const char* a, const char* b, const char* tail = "");

// The damping of the oscillators as the user gave it: --damping R or --q Q.
struct damping_value {
    double ratio = 0;             // the damping ratio; 0 = none given (unless a default)
    const char* option = nullptr; // "--damping", "--q" or nullptr when neither was given
    std::string text;             // the value as typed
};

// The damping that every tool takes: a damping ratio from 0.0005 to below 1,
// Q above 0.5 up to 1000. Below 1: the time-domain response is the recursion
// of a decaying oscillation. 0.0005 (Q 1000): the frequency grids and the
// searches of the tools resolve a resonance of width 2 R fn at most that
// narrow, and the peak models' spans of cycles stay bounded.
inline constexpr double min_damping = 0.0005;
inline constexpr double max_q = 1000;

// What a tool's oscillators take:
//   positive     the range above, as the frequency-domain VRS, the peak
//                models and the fit of a shock take it;
//   oscillating  the range above or 0 (undamped), as the time-domain
//                response of the response room takes it.
enum class damping_range { positive, oscillating };

// True when the damping ratio `ratio` lies within `range`.
bool damping_within(double ratio, damping_range range);

// --damping R and --q Q. They exclude each other: check_damping after parse says so.
void damping_option(command& cmd, const char* help, damping_value& target, damping_range range);
void q_option(command& cmd, const char* help, damping_value& target, damping_range range);

// After parse: --damping and --q not both, and the value within `range`
// (for a range that depends on other options, such as the report's --simulate).
void check_damping(const command& cmd, const damping_value& value, damping_range range);

// 256: the most worker threads.
inline constexpr long max_threads = 256;

// --threads N, 1 to max_threads (0 stays: one per processor).
void threads_option(command& cmd, const char* help, int& threads);

// The threads of a tool's pool for its --threads value (0: not given): one
// per processor that the process may run on, and no more, since threads
// beyond them only take turns on them (the results are the same for any).
unsigned worker_threads(int threads);

// --duration T in seconds, above 0.
void duration_option(command& cmd, const char* help, double& seconds);

// A frequency in Hz, above 0 (--fmin F, --fmax F, --sample-rate FS).
void frequency_option(command& cmd, const char* names, const char* meta, const char* help, double& hz);

// "--fmin F Hz is above --fmax F Hz" unless fmin <= fmax (either 0: not given).
void check_frequencies(const char* low_name, double low, const char* high_name, double high);

// --band FMIN FMAX: two frequencies in Hz above 0, the first below the second.
void band_option(command& cmd, const char* help, double& fmin, double& fmax);

// --seed S, a whole number from 0 to 18446744073709551615.
void seed_option(command& cmd, const char* help, std::uint64_t& seed);

// --breakpoints K, 2 to 20.
void breakpoints_option(command& cmd, const char* help, int& breakpoints);

// --plot FILE.svg.
void plot_option(command& cmd, const char* help, std::string& path);

// -o FILE (also --output); "-" is standard output.
void output_option(command& cmd, const char* help, std::string& path);

}  // namespace qv::cli
