/*
 * Turns the command line into a tool_options, reads the SRS file into a table of strictly
 * ascending points, and checks the output paths. The three functions share no state: the caller
 * carries srs_file and the output names from the first to the other two. None of them returns an
 * error; the first fault found prints its message and ends the tool, with status 2 for a wrong
 * command line and 1 for a file. A caller therefore needs no checks of its own for what is tested
 * here.
 */
#include "profile/tool_io.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "cli/cli.h"
#include "spectrum/srs_table.h"
#include "output/output.h"
#include "oscillator/oscillator.h"


namespace qv::profile {

namespace {

constexpr cli::tool tool{
    "quorvane-profile",
    "Usage: quorvane-profile [options] SRS-FILE\n"
    "Finds the breakpoint profile of least overall GRMS whose random test, run\n"
    "for T seconds, makes the largest response of every oscillator of the\n"
    "twelfth-octave grid reach the SRS with probability P at least. Prints the\n"
    "profile, the certified lower bound on the GRMS of any PSD that does so and\n"
    "the predicted probabilities; writes the profile to breakpoint_psd.out.\n"
    "\n"
    "Options:\n",
    "\n"
    "SRS-FILE: the SRS file that quorvane reads, or the srs.int of a run.\n"
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable,\n"
    "2 a usage error.\n",
    21};

// The whole of `text` as a finite number, or a usage error naming `option`.
double number(const char* option, const std::string& text)
{
    char* stop = nullptr;
    // strtod stops at the first character it cannot use, so "12x" leaves stop at the x and is
    // refused. An empty text leaves stop at the terminator with value 0 and would pass as a
    // number, hence its own test. "1e999" overflows to infinity, and "nan" parses too; isfinite
    // refuses both.
    const double value = std::strtod(text.c_str(), &stop);
    if (text.empty() || *stop != '\0' || !std::isfinite(value)) {
        cli::usage_fail("%s needs a number, not \"%s\"", option, text.c_str());
    }
    return value;
}

}  // namespace

// Options are first registered with the place each value goes to, then parsed, and only then
// checked against one another, since they may come in any order. Tests of a single value sit in
// that option's own callback.
tool_options parse_command_line(int argc, char** argv)
{
    tool_options opt;
    // One damping value shared by the Q and the damping ratio options, starting from Q 10, that is
    // 1/(2 * 10) = 0.05. It is copied to opt.dam after parsing, so the default in tool_options
    // never survives this function.
    cli::damping_value damping{damping_from_q(10), nullptr, ""};
    cli::command cmd(tool);
    cli::duration_option(cmd, "duration of the test in seconds (required)", opt.duration);
    cmd.value("--reach", "P", "probability of reaching the SRS, above 0 and below 1\n(default 0.5: the median test)",
              [&opt](const std::string& text) {
                  const double p = number("--reach", text);
                  if (!(p > 0 && p < 1)) {
                      cli::usage_fail("--reach needs a probability above 0 and below 1, not \"%s\"", text.c_str());
                  }
                  opt.reach = p;
              });
    cli::q_option(cmd, "amplification factor Q of the SRS, above 0.5 up to 1000\n(default 10)", damping,
                  cli::damping_range::positive);
    cli::damping_option(cmd, "damping ratio R = 1/(2 Q) instead, from 0.0005 to below 1", damping,
                        cli::damping_range::positive);
    cli::breakpoints_option(cmd, "at most K breakpoints, 2 to 20 (default 6)", opt.breakpoints);
    cmd.value("--max-slope", "S", "steepest segment in dB/oct, 1 to 100 (default 24)", [&opt](const std::string& text) {
        const double s = number("--max-slope", text);
        if (!(s >= 1 && s <= 100)) {
            cli::usage_fail("--max-slope needs a number of dB/oct from 1 to 100, not \"%s\"", text.c_str());
        }
        opt.max_slope = s;
    });
    cli::band_option(cmd, "the profile's band in Hz, within the SRS's (default: the\ngrid's)", opt.band_min,
                     opt.band_max);
    cli::output_option(cmd, "write the profile to FILE (default breakpoint_psd.out)", opt.output);
    cli::plot_option(cmd, "also plot the profile and the predicted peaks", opt.plot);
    cmd.whole("--simulate", "K",
              "check the profile with K simulated tests of T seconds, 1 to\n100000: move the targets where 4K tests"
              " fall short of P or\ngo beyond it, then count how often K fresh tests reach\nthe SRS",
              opt.simulate, 1, 100000);
    cli::seed_option(cmd,
                     "seed of the simulated tests, a whole number from 0 to\n18446744073709551615 (default 1): the"
                     " same seed gives the\nsame numbers on any machine and thread count",
                     opt.seed);
    cli::threads_option(cmd, "search from N starts at once, and run the simulated tests\non N workers, 1 to 256 (default:"
                             " one per processor); the\nresult does not depend on it", opt.threads);
    cmd.help_and_version();
    cmd.operand("SRS file", opt.srs_file);
    cmd.parse(argc, argv);
    cli::check_damping(cmd, damping, cli::damping_range::positive);
    opt.dam = damping.ratio;
    if (!cmd.has_operand()) cli::usage_fail("no SRS file given");
    // The duration starts at 0, which here stands for an option not given.
    if (!(opt.duration > 0)) cli::usage_fail("--duration T is required: the duration of the test in seconds");
    // The seed's default of 1 is also a valid choice, so its value cannot tell whether --seed was
    // given; the command is asked instead. For simulate, 0 is below the accepted range and can
    // only mean that the option is absent.
    if (opt.simulate == 0 && cmd.last_given({"--seed"}) != nullptr) cli::usage_fail("--seed belongs to --simulate K");
    if (cli::is_standard_stream(opt.output)) {
        cli::usage_fail("-o - would mix the profile into the report on standard output: give a file name");
    }
    return opt;
}

srs_table read_srs(const std::string& path)
{
    spectrum::srs_table read;
    std::string error;
    if (!spectrum::read_srs_table(path, read, error)) cli::file_fail("%s", error.c_str());
    srs_table t;
    for (std::size_t i = 0; i < read.freq.size(); ++i) {
        const double f = read.freq[i], a = read.accel[i];
        const long line = read.line[i];
        // Written as !(a > 0) so that a NaN, for which every comparison is false, is refused as
        // well.
        if (!(f > 0)) cli::file_fail("%s:%ld: the frequency %g Hz is not above 0", path.c_str(), line, f);
        if (!(a > 0)) cli::file_fail("%s:%ld: the acceleration %g G is not above 0", path.c_str(), line, a);
        // Equal frequencies are refused too: 20 Hz followed by 20 Hz ends the tool at the second
        // line. The first point has no predecessor, and back() on an empty vector is undefined, so
        // emptiness is tested first.
        if (!t.freq.empty() && !(f > t.freq.back())) {
            cli::file_fail("%s:%ld: the frequency %g Hz is not above the one before, %g Hz", path.c_str(), line, f,
                           t.freq.back());
        }
        t.freq.push_back(f);
        t.accel.push_back(a);
        t.line.push_back(line);
    }
    // Only 0 or 1 points can get here, so the two wordings cover every case.
    if (t.freq.size() < 2) {
        cli::file_fail("%s: %s; an SRS needs two points at least", path.c_str(), t.freq.empty() ? "no point" : "one point");
    }
    return t;
}

void check_targets(const std::vector<std::string>& paths, const std::string& srs_file)
{
    output::fault fault;
    for (const std::string& p : paths) {
        if (!output::check_target(p, fault)) cli::file_fail("%s", fault.text().c_str());
        if (output::same_target(p, srs_file)) cli::usage_fail("%s: is the SRS file; give another output name", p.c_str());
    }
    std::size_t a = 0, b = 0;
    // Compares the outputs with one another, once each has passed alone; a and b receive the
    // indices of the clashing pair for the message.
    if (output::find_same_targets(paths, a, b)) {
        cli::usage_fail("%s and %s are one file: give each output a file of its own", paths[a].c_str(), paths[b].c_str());
    }
}

}  // namespace qv::profile
