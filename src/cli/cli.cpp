// The command line on CLI11. CLI11 splits the arguments (--name=value, --,
// short names), finds each option and hands it its values; this file adds
// what the tools promise beyond it:
//   - each value is checked as it is read, and the first fault in the order
//     of the arguments is the one reported (CLI11 keeps unknown options and
//     surplus operands to the end: every check first reports those seen
//     before it);
//   - CLI11's own errors in the house's words ("unknown option", "needs a
//     value", "takes no value");
//   - the help in the house's layout, composed from the declarations (CLI11's
//     formatter lays out options in another way).
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "oscillator/oscillator.h"

#ifndef QUORVANE_VERSION
// Stands when the build passes no version, so that version() and --version still have a word to
// print.
#define QUORVANE_VERSION "unknown"
#endif

namespace qv::cli {
namespace {

// The program's name, made on first use (a test may name it during static initialisation).
std::string& program_name()
{
    // Built at the first call, so it can be used before main starts. The reference returned is
    // what set_program assigns through.
    static std::string name;
    return name;
}

// The common end of message, usage_fail and file_fail: one line on stderr with the program's name
// in front. It uses up `args`; va_start and va_end stay with the caller.
QV_VPRINTF_LIKE void vline(const char* format, std::va_list args)
{
    // Whatever was printed before must come out ahead of the message when both streams go to the
    // same terminal or file.
    std::fflush(stdout);
    std::fputs(program_name().c_str(), stderr);
    std::fputs(": ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// The first of the comma-separated names: "-o" of "-o,--output".
std::string first_name(const char* names)
{
    // Without a comma find returns npos and substr keeps the whole string: "--q" stays "--q".
    const std::string_view all(names);
    return std::string(all.substr(0, all.find(',')));
}

}  // namespace

const char* version() { return QUORVANE_VERSION; }

// The pointer leads into the stored string, so a later set_program can leave it dangling: use it
// at once, don't keep it.
const char* program() { return program_name().c_str(); }

void set_program(const char* name) { program_name() = name; }

// Prints and returns, for warnings and notes; usage_fail and file_fail print the same way but end
// the program.
void message(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vline(format, args);
    va_end(args);
}

// Whether to show anything is settled once, here: with stderr sent to a file or pipe, status and
// the counter write nothing. The clock for the one-second delay also starts here.
progress_line::progress_line(std::string what)
    : what_(std::move(what)), start_(std::chrono::steady_clock::now()), shown_(stderr_is_terminal())
{
}

progress_line::~progress_line() { clear(); }

// Blanks out the width_ characters on the line and returns the cursor to its start. A width_ of 0
// means that nothing is on the line, so calling it twice, or with no terminal, writes nothing.
void progress_line::clear()
{
    if (width_ > 0) {
        std::fprintf(stderr, "\r%*s\r", width_, "");
        std::fflush(stderr);
    }
    width_ = 0;
}

// Shows the line at once, without a count and without the one-second wait of operator().
void progress_line::status()
{
    if (!shown_) return;
    clear();
    const int length = std::fprintf(stderr, "%s: %s", program(), what_.c_str());
    std::fflush(stderr);
    // fprintf returns a negative number on failure; 0 then tells clear that there is nothing to
    // erase.
    width_ = std::max(length, 0);
}

// Called with the count so far. The line appears after one second of work, so short runs show
// none, and it is rewritten in place from then on.
void progress_line::operator()(int done, int total)
{
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The end of a batch erases the line and restarts the clock, so that the same object can serve
    // a next batch with its own delay and its own estimate.
    if (done >= total) {
        clear();
        start_ = now;
        return;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed <= 1) return;
    char text[200];
    int length = std::snprintf(text, sizeof text, "%s: %s: %d of %d tests", program(), what_.c_str(), done, total);
    // No estimate before the first test is done (it would divide by 0), nor when the text was cut:
    // snprintf returns the length it wanted, which can exceed the buffer.
    if (done > 0 && length > 0 && static_cast<std::size_t>(length) < sizeof text) {
        // Assumes that the remaining tests take as long as those done: 25 of 100 after 10 s gives
        // 10 * 75 / 25 = 30 s left.
        const double left = elapsed * (total - done) / done;
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ", %.0f s left", left);
    }
    // Padded to the widest text so far, so that a shorter one covers the old: after 40 characters,
    // a text of 37 is followed by 3 blanks.
    std::fprintf(stderr, "\r%-*s", width_, text);
    std::fflush(stderr);
    width_ = std::max(width_, length);
}

// Ends with status 2 and never returns. The checks in this file rely on that: they go on to use
// the value right after the call, with no else branch.
void usage_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vline(format, args);
    va_end(args);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name().c_str());
    std::exit(2);
}

// For faults that are not in the command line: status 1 and no pointer to --help.
void file_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vline(format, args);
    va_end(args);
    std::exit(1);
}

int run_tool(int (*run)(int, char**), int argc, char** argv, const char* what_to_do)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        file_fail("not enough memory for this job: %s", what_to_do);
    }
}

std::string bytes_text(double bytes)
{
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t u = 0;
    while (u + 1 < std::size(units) && bytes >= 999.5) {
        bytes /= 1000;
        ++u;
    }
    char text[40];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.3g %s", bytes, units[u]);
    return text;
}

struct command::impl {
    tool t;
    CLI::App app;
    struct row {
        std::string label, help;
    };
    std::vector<row> rows;            // the help's rows, in the order declared
    // Filled by the callbacks that taking makes; given and last_given read it.
    std::vector<std::string> seen;    // first names of the options given, in the order given
    // Leads from CLI11's option back to the name the messages use; the options themselves belong
    // to app.
    std::vector<std::pair<const CLI::Option*, std::string>> firsts;  // each option's first name
    // Stays null for a tool that declares no operand.
    CLI::Option* operand = nullptr;
    std::string operand_what;
    // The caller's string, which has to live until parse has filled it.
    std::string* operand_target = nullptr;

    explicit impl(const tool& tt) : t(tt), app("", tt.name)
    {
        // Called without a name this removes CLI11's built-in help option, which leaves --help and
        // -h free for help_and_version.
        app.set_help_flag();
        // Otherwise CLI11 on Windows would read an operand such as "/data" as an option.
        app.allow_windows_style_options(false);
    }

    // Ends with the first argument not taken, if one was met before: an
    // unknown option or a surplus operand.
    void refuse_extras() const
    {
        bool operands_only = false;  // after "--"
        // remaining() holds what CLI11 could not place up to this moment. Called from an option's
        // callback, that is just the surplus standing before the option.
        for (const std::string& extra : app.remaining()) {
            if (extra == "--" && !operands_only) {
                operands_only = true;
                continue;
            }
            // A lone "-" has size 1 and counts as an operand, as does everything after "--".
            if (!operands_only && extra.size() > 1 && extra[0] == '-') {
                // A long option is named without its value: "--foo=3" is reported as "--foo".
                const std::string name = extra.rfind("--", 0) == 0 ? extra.substr(0, extra.find('=')) : extra;
                usage_fail("unknown option \"%s\"", name.c_str());
            }
            // CLI11 has already stored the first operand, so this one is the second, and the
            // message can quote both.
            if (operand != nullptr && !operand->results().empty()) {
                usage_fail("one %s at most, not both \"%s\" and \"%s\"", operand_what.c_str(),
                           operand->results().front().c_str(), extra.c_str());
            }
            usage_fail("unexpected operand \"%s\"", extra.c_str());
        }
    }

    // The first name of the option that CLI11 calls `name` (with or without its dashes).
    std::string shown_name(std::string name) const
    {
        while (!name.empty() && name[0] == '-') name.erase(0, 1);
        for (const auto& [opt, first] : firsts) {
            if (opt->check_lname(name) || opt->check_sname(name)) return first;
        }
        // No declared option has this name, so the dashes are restored by length: "x" becomes
        // "-x", "foo" becomes "--foo".
        return (name.size() == 1 ? "-" : "--") + name;
    }

    // The row of the help of an option declared, and its first name.
    void add_row(const CLI::Option* opt, const char* names, const char* meta, const char* help)
    {
        // With names "-o,--output" and meta "FILE" the name recorded in firsts is "-o" and the
        // label in the help is "-o FILE". Flags pass a null meta and keep the bare name.
        std::string label = first_name(names);
        firsts.emplace_back(opt, label);
        if (meta != nullptr && *meta != '\0') label += std::string(" ") + meta;
        rows.push_back({label, help});
    }

    // The option that `name` (with its dashes) names; nullptr for none.
    const CLI::Option* find(const std::string& name) const
    {
        // A name made of dashes alone has no other character to start from and becomes empty.
        const std::string bare = name.substr(name.find_first_not_of('-') == std::string::npos ? name.size()
                                                                                                : name.find_first_not_of('-'));
        // The dashes decide which names are compared: "--output" is looked up among the long
        // names, "-o" among the short ones.
        for (const auto& [opt, first] : firsts) {
            if (name.rfind("--", 0) == 0 ? opt->check_lname(bare) : opt->check_sname(bare)) return opt;
        }
        return nullptr;
    }

    // The arguments for CLI11, last first, with an empty value after "="
    // given as its own argument ("--plot=" is "--plot" ""): CLI11 would take
    // the next argument in its place, or ignore it after a flag, which then
    // gets "=" as its value to be refused.
    std::vector<std::string> arguments(int argc, char** argv) const
    {
        // The loop follows the arguments as CLI11 will, to know which of them are values: a "--"
        // or "--plot=" that is owed to an option as its value must not be rewritten.
        std::vector<std::string> args;
        int pending = 0;         // values still owed to the option before
        int owner = 0;           // the number of values of that option
        bool values_end = false; // the argument before ended the values of an option of several
        for (int k = 1; k < argc; ++k) {
            std::string arg = argv[k];
            const bool after_values = values_end;
            values_end = false;
            if (pending > 0) {
                --pending;
                // True just after the last value of an option of several, so for the argument
                // after "--band 10 20". A "--" there is passed on twice.
                values_end = pending == 0 && owner > 1;
            } else if (arg == "--") {
                // CLI11 takes a "--" after an option of several values as the
                // end of its values: a second one is then the end of the options.
                if (after_values) args.emplace_back("--");
                // After "--" all the rest are operands and are copied as they stand, the "--"
                // itself included.
                for (; k < argc; ++k) args.emplace_back(argv[k]);
                break;
            } else if (arg.size() > 1 && arg[0] == '-') {
                const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
                // The name without its value: "--q=10" gives "--q" and "-ofile" gives "-o".
                const std::string name = arg.substr(0, arg.rfind("--", 0) == 0 ? eq : 2);
                const CLI::Option* opt = find(name);
                // A flag takes 0 values. An unknown option is counted as 0 too, so that the
                // argument after it is examined in its own right.
                const int count = opt == nullptr ? 0 : opt->get_expected_max();
                owner = count;
                if (opt != nullptr && eq != std::string::npos && eq + 1 == arg.size()) {
                    if (count == 0) {
                        // "--version=" becomes "--version==": CLI11 splits at the first "=" and
                        // finds the value "=", which disable_flag_override makes it refuse.
                        arg += "=";
                    } else {
                        // The name goes in here and the empty value through the push at the end of
                        // the loop. That is the first value, so "--band=" still owes one more.
                        args.push_back(name);
                        arg = "";
                        pending = count - 1;
                    }
                } else {
                    // A value joined to the name is already one of the count: "--q=10" owes 0
                    // more, "--q" owes 1. For a count of 0 this can give -1, which the test for
                    // pending > 0 treats like 0.
                    const bool attached = eq != std::string::npos || (arg.rfind("--", 0) != 0 && arg.size() > 2);
                    pending = attached ? count - 1 : count;
                }
            }
            args.push_back(arg);
        }
        // CLI11's parse of a vector takes its arguments from the back.
        return {args.rbegin(), args.rend()};
    }

    // Every declaration: the row of the help, and a callback that first
    // reports what came before, then records the option and checks its value.
    template <class F>
    auto taking(const char* names, F take)
    {
        // The order matters: in "--bad --q 0" the unknown option is reported before the fault in
        // --q's value. The lambda is generic because CLI11 passes a string, a vector or a flag's
        // count, depending on the declaration.
        return [this, name = first_name(names), take](const auto& value) {
            refuse_extras();
            seen.push_back(name);
            take(value);
        };
    }
};

// The name is set for the whole process here, so messages carry it even before parse is called.
command::command(const tool& t) : impl_(std::make_unique<impl>(t)) { set_program(t.name); }

// Defined here, where impl is complete, as the unique_ptr needs to delete it.
command::~command() = default;

// The base of the typed options below. trigger_on_parse runs `take` as soon as the option is met,
// not after the whole line has been split; without it the faults would not come in the order of
// the arguments. When an option is repeated, the last value stands.
void command::value(const char* names, const char* meta, const char* help, std::function<void(const std::string&)> take)
{
    const CLI::Option* opt = impl_->app.add_option_function<std::string>(names, impl_->taking(names, std::move(take)))
                                 ->trigger_on_parse()
                                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    impl_->add_row(opt, names, meta, help);
}

void command::values(const char* names, const char* meta, const char* help, int count,
                     std::function<void(const std::vector<std::string>&)> take)
{
    const auto all = [name = first_name(names), count, take = std::move(take)](const std::vector<std::string>& texts) {
        if (texts.size() != static_cast<std::size_t>(count)) usage_fail("%s needs %d values", name.c_str(), count);
        take(texts);
    };
    const CLI::Option* opt =
        impl_->app.add_option_function<std::vector<std::string>>(names, impl_->taking(names, all))
            ->expected(count)
            ->allow_extra_args(false)  // else CLI11 would take a "--" after the values as their end
            ->trigger_on_parse();
    impl_->add_row(opt, names, meta, help);
}

void command::flag(const char* names, const char* help, bool& target)
{
    // The target is never set to false here, so the caller's initial value is what holds when the
    // flag is absent. It is held by reference and must outlive parse.
    flag(names, help, [&target] { target = true; });
}

void command::flag(const char* names, const char* help, std::function<void()> act)
{
    // The count that CLI11 hands over is dropped. disable_flag_override makes "--flag=x" an
    // ArgumentMismatch, which parse words as "takes no value".
    const CLI::Option* opt =
        impl_->app.add_flag_function(names, impl_->taking(names, [act = std::move(act)](std::int64_t) { act(); }))
            ->trigger_on_parse()
            ->disable_flag_override();
    impl_->add_row(opt, names, nullptr, help);
}

// `what` is kept as a pointer until parse, so it should be a literal. The empty text of "--plot="
// arrives here, thanks to arguments(), and is refused before the target changes.
void command::text(const char* names, const char* meta, const char* help, std::string& target, const char* what)
{
    value(names, meta, help, [&target, name = first_name(names), what](const std::string& text) {
        if (text.empty()) usage_fail("%s needs %s", name.c_str(), what);
        target = text;
    });
}

void command::positive(const char* names, const char* meta, const char* help, double& target)
{
    value(names, meta, help, [&target, name = first_name(names)](const std::string& text) {
        target = number_above_0(name.c_str(), text);
    });
}

// The bounds must lie within int, since the checked long is narrowed to it.
void command::whole(const char* names, const char* meta, const char* help, int& target, long lo, long hi)
{
    value(names, meta, help, [&target, name = first_name(names), lo, hi](const std::string& text) {
        target = static_cast<int>(whole_number(name.c_str(), text, lo, hi));
    });
}

// The target receives the index of the word, so the order of `words` is part of the meaning. The
// match is exact, upper and lower case included.
void command::choice(const char* names, const char* meta, const char* help, std::vector<std::string> words, int& target)
{
    value(names, meta, help, [&target, name = first_name(names), words = std::move(words)](const std::string& text) {
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (text == words[k]) {
                target = static_cast<int>(k);
                return;
            }
        }
        std::string list;
        for (std::size_t k = 0; k < words.size(); ++k) {
            // Three words a, b, c read "a, b or c"; a single word gets no separator, as the test
            // for the first comes before the test for the last.
            list += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
        }
        usage_fail("%s needs %s, not \"%s\"", name.c_str(), list.c_str(), text.c_str());
    });
}

namespace {

// Ends the run of --help or --version: status 0 when all that it printed
// reached standard output; else 1, with the reason on standard error (a full
// disk, a pipe that nobody reads, a closed standard output).
[[noreturn]] void end_printed()
{
    errno = 0;
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written) file_fail("standard output: %s", errno != 0 ? std::strerror(errno) : "write error");
    std::exit(0);
}

}  // namespace

void command::help_and_version()
{
    const CLI::Option* help_opt = impl_->app
                                      .add_flag_function("--help,-h", impl_->taking("--help", [this](std::int64_t) {
                                          std::fputs(help().c_str(), stdout);
                                          end_printed();
                                      }))
                                      ->trigger_on_parse()
                                      ->disable_flag_override();
    impl_->add_row(help_opt, "--help", nullptr, "print this help and exit");
    const CLI::Option* version_opt = impl_->app
                                         .add_flag_function("--version", impl_->taking("--version", [this](std::int64_t) {
                                             std::printf("%s %s\n", impl_->t.name, version());
                                             end_printed();
                                         }))
                                         ->trigger_on_parse()
                                         ->disable_flag_override();
    impl_->add_row(version_opt, "--version", nullptr, "print the version and exit");
}

void command::operand(const char* what, std::string& target)
{
    impl_->operand = impl_->app.add_option("operand", "");
    impl_->operand_what = what;
    impl_->operand_target = &target;
}

// Returns when the line is accepted; each fault ends in usage_fail. The options' targets are
// filled by their callbacks along the way, the operand's after everything else has passed.
void command::parse(int argc, char** argv)
{
    try {
        std::vector<std::string> args = impl_->arguments(argc, argv);
        impl_->app.parse(args);
    } catch (const CLI::ExtrasError&) {
        impl_->refuse_extras();
        // Reached if refuse_extras found nothing it could name.
        usage_fail("unexpected arguments");
    } catch (const CLI::ArgumentMismatch& e) {
        // An argument not taken earlier on the line comes before this fault.
        impl_->refuse_extras();
        // "--q: 1 required TEXT missing" or "all was given a disallowed flag override".
        const std::string what = e.what();
        // The two cases share one exception type, so they are told apart by CLI11's wording; that
        // text has to match the library in use.
        if (const std::size_t at = what.find(" was given a disallowed flag override"); at != std::string::npos) {
            usage_fail("%s takes no value", impl_->shown_name(what.substr(0, at)).c_str());
        }
        // A value missing at the end ("--q: 1 required TEXT missing", or the
        // count of an option of several values): named as typed, the last
        // option among the arguments.
        const std::string name = impl_->shown_name(what.substr(0, what.find_first_of(": ")));
        // The name in CLI11's text may be another than the one typed: with "--output" at the end
        // of the line the shown name is "-o". The search from the back finds "--output" and
        // reports that.
        const CLI::Option* opt = impl_->find(name);
        std::string typed = name;
        for (int k = argc - 1; k > 0; --k) {
            const std::string arg = std::string(argv[k]).substr(0, std::string(argv[k]).find('='));
            // The null test is needed because find also returns null for unknown arguments, and
            // two nulls would compare equal.
            if (opt != nullptr && impl_->find(arg) == opt) {
                typed = arg;
                break;
            }
        }
        const int needed = opt == nullptr ? 1 : opt->get_expected_min();
        if (needed > 1) usage_fail("%s needs %d values", typed.c_str(), needed);
        usage_fail("%s needs a value", typed.c_str());
    } catch (const CLI::ParseError& e) {
        impl_->refuse_extras();
        usage_fail("%s", e.what());
    }
    // Without an operand the target keeps the value the caller gave it.
    if (impl_->operand != nullptr && !impl_->operand->results().empty()) {
        *impl_->operand_target = impl_->operand->results().front();
    }
}

bool command::has_operand() const { return impl_->operand != nullptr && !impl_->operand->results().empty(); }

// Compares with first names, whichever form was typed: for "-o,--output" ask for "-o". It has its
// answer once parse has run.
bool command::given(const char* name) const
{
    for (const std::string& s : impl_->seen) {
        if (s == name) return true;
    }
    return false;
}

// Lets the later of competing options win: after "--a --b --a" the names --a and --b give "--a".
// Returns the caller's own pointer, or nullptr if none was given.
const char* command::last_given(std::initializer_list<const char*> names) const
{
    for (auto s = impl_->seen.rbegin(); s != impl_->seen.rend(); ++s) {
        for (const char* name : names) {
            if (*s == name) return name;
        }
    }
    return nullptr;
}

std::string command::help() const
{
    std::string text = impl_->t.head;
    const std::size_t column = static_cast<std::size_t>(impl_->t.column);
    for (const impl::row& r : impl_->rows) {
        std::string line = "  " + r.label;
        // At least two blanks must separate label and text. With a column of 24, a line of 22
        // characters is padded to 24, while one of 23 puts its help on the next line.
        if (line.size() + 2 <= column) {
            line.resize(column, ' ');
        } else {
            line += "\n" + std::string(column, ' ');
        }
        for (char c : r.help) {
            line += c;
            // Further lines of a help text are indented to the same column.
            if (c == '\n') line += std::string(column, ' ');
        }
        text += line + "\n";
    }
    return text + impl_->t.tail;
}

double number_above_0(const char* option, const std::string& text)
{
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    // The empty text needs its own test, since strtod then stops at the terminating zero as if all
    // had been read. "10k" leaves "k" unread, and "1e999" overflows to infinity and fails
    // isfinite.
    if (text.empty() || *stop != '\0' || !std::isfinite(value) || !(value > 0)) {
        usage_fail("%s needs a number above 0, not \"%s\"", option, text.c_str());
    }
    return value;
}

long whole_number(const char* option, const std::string& text, long lo, long hi)
{
    char* stop = nullptr;
    // strtol sets errno on overflow but does not reset it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &stop, 10);
    if (text.empty() || *stop != '\0' || errno != 0 || value < lo || value > hi) {
        usage_fail("%s needs a whole number from %ld to %ld, not \"%s\"", option, lo, hi, text.c_str());
    }
    return value;
}

// Looks at what was given, so it belongs after parse; a and b must be first names. `tail` adds a
// reason, or is "" for none, but must not be null.
void exclusive(const command& cmd, const char* a, const char* b, const char* tail)
{
    if (cmd.given(a) && cmd.given(b)) usage_fail("%s and %s exclude each other%s%s", a, b, *tail ? ": " : "", tail);
}

bool damping_within(double ratio, damping_range range)
{
    if (range == damping_range::oscillating && ratio == 0) return true;
    return ratio >= min_damping && ratio < 1;
}

namespace {

// The refusal of a damping outside `range`, in the same words in every tool.
[[noreturn]] void damping_fail(const char* option, const std::string& text, damping_range range)
{
    const char* undamped = range == damping_range::oscillating ? "0 (undamped) or " : "";
    if (std::string_view(option) == "--q") {
        usage_fail("--q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1), not \"%s\"",
                   text.c_str());
    }
    usage_fail("--damping needs %sa damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000), not \"%s\"",
               undamped, text.c_str());
}

// The number typed, or a not-a-number for text that is not one whole number.
double typed_number(const std::string& text)
{
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    return text.empty() || *stop != '\0' ? std::numeric_limits<double>::quiet_NaN() : value;
}

// Ends with a usage error unless the damping given is within `range`.
void refuse_damping(const damping_value& value, damping_range range)
{
    if (value.option != nullptr && !damping_within(value.ratio, range)) damping_fail(value.option, value.text, range);
}

}  // namespace

void damping_option(command& cmd, const char* help, damping_value& target, damping_range range)
{
    cmd.value("--damping", "R", help, [&target, range](const std::string& text) {
        const double r = typed_number(text);
        if (!damping_within(r, range)) damping_fail("--damping", text, range);
        target = {r, "--damping", text};
    });
}

void q_option(command& cmd, const char* help, damping_value& target, damping_range range)
{
    cmd.value("--q", "Q", help, [&target, range](const std::string& text) {
        // Checked as Q, not as its damping ratio: 1/(2 Q) of a Q near 0 or of
        // a huge Q leaves the range of a double.
        const double q = typed_number(text);
        if (!(q > 0.5 && q <= max_q)) damping_fail("--q", text, range);
        target = {damping_from_q(q), "--q", text};
    });
}

// For use after parse: whether both options were given cannot be known while the first is being
// read. The range is tested again, for a caller whose range here is narrower than at the
// declaration.
void check_damping(const command& cmd, const damping_value& value, damping_range range)
{
    exclusive(cmd, "--damping", "--q", "give the damping once");
    refuse_damping(value, range);
}

void threads_option(command& cmd, const char* help, int& threads)
{
    cmd.whole("--threads", "N", help, threads, 1, max_threads);
}

unsigned worker_threads(int threads)
{
    const unsigned usable = usable_processors();
    return threads > 0 ? std::min(static_cast<unsigned>(threads), usable) : usable;
}

void duration_option(command& cmd, const char* help, double& seconds)
{
    cmd.positive("--duration", "T", help, seconds);
}

void frequency_option(command& cmd, const char* names, const char* meta, const char* help, double& hz)
{
    cmd.positive(names, meta, help, hz);
}

// A frequency of 0 or less counts as not set and is not compared. Equal ones pass: 100 and 100 are
// accepted, 100 and 50 are refused.
void check_frequencies(const char* low_name, double low, const char* high_name, double high)
{
    if (low > 0 && high > 0 && low > high) usage_fail("%s %g Hz is above %s %g Hz", low_name, low, high_name, high);
}

void band_option(command& cmd, const char* help, double& fmin, double& fmax)
{
    cmd.values("--band", "FMIN FMAX", help, 2, [&fmin, &fmax](const std::vector<std::string>& texts) {
        const double low = number_above_0("--band", texts.at(0));
        const double high = number_above_0("--band", texts.at(1));
        // Unlike check_frequencies this refuses equal ends. Both targets are written after the
        // test, so they change together.
        if (!(low < high)) usage_fail("--band needs FMIN below FMAX, not %g Hz and %g Hz", low, high);
        fmin = low;
        fmax = high;
    });
}

void seed_option(command& cmd, const char* help, std::uint64_t& seed)
{
    cmd.value("--seed", "S", help, [&seed](const std::string& text) {
        char* stop = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), &stop, 10);
        // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, so a
        // leading sign is refused by hand.
        if (text.empty() || text[0] == '-' || text[0] == '+' || *stop != '\0' || errno != 0 ||
            value > std::numeric_limits<std::uint64_t>::max()) {
            usage_fail("--seed needs a whole number from 0 to 18446744073709551615, not \"%s\"", text.c_str());
        }
        seed = value;
    });
}

void breakpoints_option(command& cmd, const char* help, int& breakpoints)
{
    cmd.whole("--breakpoints", "K", help, breakpoints, 2, 20);
}

void plot_option(command& cmd, const char* help, std::string& path)
{
    cmd.text("--plot", "FILE.svg", help, path, "a file name");
}

void output_option(command& cmd, const char* help, std::string& path)
{
    // The first name is "-o", which is what given and last_given have to be asked for.
    cmd.text("-o,--output", "FILE", help, path, "a file name");
}

}  // namespace qv::cli
