// quorvane-report: overall GRMS, the fit of the VRS, a breakpoint envelope,
// simulated random tests and a plot, from the files of a quorvane run. Command-line conventions: options
// first, the run's folder last; the report on standard output, messages on
// standard error; exit status 0 done, 1 a file missing, malformed or not
// writable, 2 a usage error.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "breakpoint_psd/breakpoint_psd.h"
#include "cli/cli.h"
#include "console.h"
#include "envelope/envelope.h"
#include "report/figures.h"
#include "report/run_files.h"
#include "simulate/simulate.h"
#include "oscillator/oscillator.h"
#include "output/output.h"
#include "report/peak_table.h"
#include "plot/svg.h"
#include "response/response.h"
#include "synthesis/vrs.h"
#include "whole_file/whole_file.h"

namespace qv::report {
namespace {

using envelope::amplitude_db;
using plot::plot_panel;
using plot::write_svg;
using simulate::plan_record;
using simulate::profile_level;
using simulate::record_plan;
using simulate::sorted_quantile;

constexpr cli::tool tool{
    "quorvane-report",
    "Usage: quorvane-report [options] [DIR]\n"
    "Reads psd.out, srs.int and the VRS file (three_sigma_vrs.out or n_sigma_vrs.out,\n"
    "the newer when both exist) of a quorvane run in DIR, the current folder by\n"
    "default. Prints the overall GRMS of the PSD, the deviation of the VRS from the\n"
    "SRS and a breakpoint envelope of the PSD; writes the envelope to\n"
    "DIR/psd_breakpoints.out and a plot to DIR/report.svg. With --simulate, runs\n"
    "random tests of the PSD and of the envelope on a simulated shaker and writes\n"
    "the largest responses to DIR/simulated_peaks.out and\n"
    "DIR/simulated_peaks_breakpoints.out. With --profile FILE, a breakpoint\n"
    "profile of your own is checked and simulated beside them, its largest\n"
    "responses to DIR/simulated_peaks_profile.out.\n"
    "\n"
    "Options:\n",
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable,\n"
    "2 a usage error.\n",
    19};

// Most simulated tests: 100000 tests of the example's 60 s take about a day on two cores.
constexpr long max_tests = 100000;

struct options {
    int breakpoints = 6;
    cli::damping_value damping;  // ratio 0 = no check of the envelope's VRS
    int method = 0;          // 0 = from the VRS file, 1 = three-sigma, 2 = n-sigma
    double duration = 0;     // s, n-sigma only
    std::string plot;        // path of the plot; empty = DIR/report.svg
    int simulate = 0;        // K simulated tests; 0 = none
    std::uint64_t seed = 1;
    bool simulate_psd = true, simulate_breakpoints = true;
    int threads = 0;         // 0 = one per processor
    std::string profile;     // a breakpoint profile to check beside the envelope; empty = none
    bool no_plot = false;
    std::filesystem::path dir;
};

// The path as the report shows it: relative paths as given.
std::string shown(const std::filesystem::path& p) { return p.string(); }

// Every option, once: its help, its default and the check of its value.
void declare(cli::command& cmd, options& opt, int& profile, std::string& dir)
{
    const auto method = [&opt](int m) {
        if (opt.method != 0 && opt.method != m) cli::usage_fail("--three-sigma and --n-sigma exclude each other");
        opt.method = m;
    };
    using cli::damping_range;
    cli::breakpoints_option(cmd, "at most K breakpoints in the envelope, 2 to 20 (default 6)", opt.breakpoints);
    cli::damping_option(cmd, "damping ratio of the run, from 0.0005 to below 1: also\nchecks the VRS of the envelope against the SRS",
                        opt.damping, damping_range::positive);
    cli::q_option(cmd, "the same, as the amplification factor Q = 1/(2 R), above\n0.5 up to 1000", opt.damping,
                  damping_range::positive);
    cmd.flag("--three-sigma", "peak factor 3 for that check (the default with\nthree_sigma_vrs.out)",
             [method] { method(1); });
    cmd.flag("--n-sigma", "peak factor sqrt(2 ln(f T)) for that check", [method] { method(2); });
    cli::duration_option(cmd, "duration T in seconds for --n-sigma, and of each\nsimulated test", opt.duration);
    cmd.whole("--simulate", "K",
              "simulate K random tests of T seconds, 1 to 100000: per\nnatural frequency the largest response"
              " against the SRS;\nneeds --duration T and --damping R or --q Q",
              opt.simulate, 1, max_tests);
    cli::seed_option(cmd,
                     "seed of the simulated tests, a whole number from 0 to\n18446744073709551615 (default 1): the"
                     " same seed gives the\nsame numbers on any machine and thread count",
                     opt.seed);
    cmd.choice("--simulate-profile", "psd|breakpoints|both",
               "what to simulate: the PSD, the envelope or both (default)", {"psd", "breakpoints", "both"}, profile);
    cmd.text("--profile", "FILE",
             "a breakpoint profile (rows as in psd_breakpoints.out) to\ncheck and simulate beside the envelope;"
             " - reads it from\nstandard input",
             opt.profile, "a file of breakpoints");
    cli::threads_option(cmd, "worker threads of the simulation, 1 to 256 (default: one\nper processor)", opt.threads);
    cli::plot_option(cmd, "write the plot to FILE.svg instead", opt.plot);
    cmd.flag("--no-plot", "write no plot", opt.no_plot);
    cmd.help_and_version();
    cmd.operand("folder", dir);
}

options parse_options(int argc, char** argv)
{
    options opt;
    int profile = 2;
    std::string dir;
    cli::command cmd(tool);
    declare(cmd, opt, profile, dir);
    cmd.parse(argc, argv);
    opt.dir = dir;
    opt.simulate_psd = profile != 1;
    opt.simulate_breakpoints = profile != 0;
    cli::check_damping(cmd, opt.damping, cli::damping_range::positive);
    cli::exclusive(cmd, "--plot", "--no-plot");
    const double damping = opt.damping.ratio;
    if (opt.simulate > 0) {
        // The duration is that of each test (and the n-sigma duration of the
        // method, which comes from --three-sigma, --n-sigma or the VRS file).
        if (!(opt.duration > 0)) cli::usage_fail("--simulate needs --duration T: the duration of each test in seconds");
        if (!(damping > 0)) cli::usage_fail("--simulate needs the run's damping: --damping R or --q Q");
    } else {
        if (const char* option = cmd.last_given({"--seed", "--simulate-profile", "--threads"})) {
            cli::usage_fail("%s belongs to --simulate K", option);
        }
        if (opt.duration > 0 && opt.method == 0) opt.method = 2;
        if (opt.method == 1 && opt.duration > 0) cli::usage_fail("--duration belongs to --n-sigma, not --three-sigma");
    }
    if (opt.method == 2 && !(opt.duration > 0)) cli::usage_fail("--n-sigma needs --duration T (seconds)");
    if (opt.method != 0 && !(damping > 0)) {
        cli::usage_fail("the check of the envelope's VRS needs the run's damping: --damping R or --q Q");
    }
    return opt;
}

// The envelope in the rows of "psd.out": "\n %12.4g %12.4g".
std::string breakpoint_text(const std::filesystem::path& path, const breakpoint_psd& bp)
{
    std::string text;
    char row[96];
    for (std::size_t j = 0; j < bp.freq.size(); ++j) {
        if (!std::isfinite(bp.freq[j]) || !std::isfinite(bp.level[j])) {
            cli::file_fail("%s: the envelope has no finite value at breakpoint %zu; nothing written",
                           path.string().c_str(), j + 1);
        }
        std::snprintf(row, sizeof row, "\n %12.4g %12.4g", bp.freq[j], bp.level[j]);
        text += row;
    }
    return text;
}

// VRS (G) of the PSD `levels` (G^2/Hz) at the grid frequencies, by the
// program's kernel: damping ratio dam, method 1 three-sigma or 2 n-sigma over
// dur seconds. Not finite where the response exceeds the range of a double.
std::vector<double> grid_vrs(const std::vector<double>& grid, const std::vector<double>& levels, double dam, int method,
                             double dur)
{
    const std::size_t n = grid.size();
    std::vector<double> factors(method == 1 ? 0 : n);  // none: three sigma at every point
    for (std::size_t i = 0; i < factors.size(); ++i) factors[i] = nsigma_factor(grid[i], dur);
    std::vector<double> vrs(n);
    psd_vrs({grid, levels, dam, {three_sigma, factors}}, vrs);
    return vrs;
}

// One simulated profile: the PSD or its envelope.
struct simulated_profile {
    const char* title;             // "the PSD", "the envelope"
    std::filesystem::path path;    // its table file
    breakpoint_psd profile;
    std::vector<double> vrs;       // the method's VRS at the natural frequencies (G)
    std::vector<peak_row> rows;
};

// The files of the run, read and checked before anything is written.
struct run_data {
    column_file psd, vrs, srs;
    std::vector<double> grid;
    std::filesystem::path vrs_path;
    int method = 1;  // of the checks and simulations: 1 three-sigma, 2 n-sigma
};

run_data read_run(const options& opt)
{
    std::error_code ec;
    if (!opt.dir.empty() && !std::filesystem::is_directory(opt.dir, ec)) {
        cli::file_fail("%s: %s", shown(opt.dir).c_str(),
                       std::strerror(std::filesystem::exists(opt.dir, ec) ? ENOTDIR : ENOENT));
    }
    run_data run;
    run.psd = read_columns(opt.dir / "psd.out", 2);
    if (run.psd.x.size() > static_cast<std::size_t>(capacity)) {
        cli::file_fail("%s: %zu rows; a quorvane grid has at most %d", run.psd.name.c_str(), run.psd.x.size(), capacity);
    }
    run.grid = rebuild_grid(run.psd);
    std::string note;
    run.vrs_path = find_vrs_file(opt.dir, note);
    if (!note.empty()) cli::message("%s", note.c_str());
    run.vrs = read_columns(run.vrs_path, 2);
    check_grid(run.vrs, run.grid, 0);
    run.srs = read_columns(opt.dir / "srs.int", 1);
    check_grid(run.srs, run.grid, 1);
    if (*std::max_element(run.psd.y.begin(), run.psd.y.end()) <= 0) {
        cli::file_fail("%s: every PSD value is 0: there is no level to report", run.psd.name.c_str());
    }
    const bool n_sigma_file = run.vrs_path.filename() == "n_sigma_vrs.out";
    run.method = opt.method != 0 ? opt.method : n_sigma_file ? 2 : 1;
    if (opt.damping.ratio > 0 && run.method == 2 && !(opt.duration > 0)) {
        cli::usage_fail("%s is of the n-sigma method: give --duration T (seconds), or --three-sigma",
                        shown(run.vrs_path).c_str());
    }
    if (opt.damping.ratio > 0 && run.method == 2 && !(run.grid[0] * opt.duration > 1)) {
        cli::usage_fail("--duration %g is too short: frequency times duration must be above 1 from %g Hz up;"
                        " give a duration above %g s", opt.duration, run.grid[0], 1 / run.grid[0]);
    }
    return run;
}

// The breakpoint profile of --profile, read as the run's two-column files are
// (frequencies ascending above 0), every level above 0: straight log-log
// segments between its rows, 0 outside them. Ends the report with FILE:LINE.
column_file read_profile(const std::string& path)
{
    column_file given;
    if (cli::is_standard_stream(path)) {
        binary_stdin();
        std::string content;
        if (!read_all(stdin, content)) cli::file_fail("%s: read error", cli::standard_input);
        std::string error;
        if (!parse_columns(content, cli::standard_input, 2, given, error)) cli::file_fail("%s", error.c_str());
    } else {
        given = read_columns(path, 2);
    }
    std::string error;
    if (!check_profile(given, error)) cli::file_fail("%s", error.c_str());
    return given;
}

// The record of a simulated test: at least the filter bank's 2.5 samples per
// cycle of the highest natural frequency, a warm-up for the lowest. The
// envelope's last breakpoint may lie above the grid by its 4-digit rounding,
// and a given profile's anywhere: the record reaches them, too.
record_plan plan_simulation(const options& opt, const std::vector<double>& grid, const breakpoint_psd& bp,
                            const column_file& given)
{
    const double zeta = opt.damping.ratio;
    const double fn_min = grid[1];
    double fn_max = std::max(grid.back(), bp.freq.back());
    if (!given.x.empty()) fn_max = std::max(fn_max, given.x.back());
    if (!(fn_min * opt.duration > 1)) {
        cli::usage_fail("--duration %g is too short to simulate: frequency times duration must be above 1 from %g Hz"
                        " up; give a duration above %g s", opt.duration, fn_min, 1 / fn_min);
    }
    if (!std::isfinite(simulate::least_sample_rate(fn_max))) {
        cli::file_fail("%g Hz is beyond the reach of a simulated record: its sample rate exceeds the range of a"
                       " double; simulate a run whose frequencies end below %g Hz", fn_max,
                       round_4_digits(std::numeric_limits<double>::max() / 2.5, -1));
    }
    const record_plan plan = plan_record(opt.duration, fn_min, fn_max, zeta);
    if (!simulate::plan_fits(plan)) {
        using simulate::max_record_samples;
        // A given profile that reaches far past the grid sets the sample rate alone.
        const double run_max = std::max(grid.back(), bp.freq.back());
        if (fn_max > run_max && simulate::plan_fits(plan_record(opt.duration, fn_min, run_max, zeta))) {
            cli::file_fail("%s:%ld: the breakpoint at %g Hz lies beyond the run's %.4g Hz, and a simulated record that"
                           " reaches it does not fit in memory (at most %zu samples, at %g samples a second); end"
                           " the profile nearer the run's frequencies", given.name.c_str(), given.line.back(),
                           fn_max, run_max, max_record_samples, simulate::least_sample_rate(fn_max));
        }
        record_plan p;
        const double longest = simulate::longest_duration(fn_min, fn_max, zeta, p);
        if (longest * fn_min > 1) {
            cli::usage_fail("--duration %g needs more samples per test than fit in memory (at most %zu, at %g Hz or"
                            " more with a warm-up of %.3g s): give a duration of at most %.4g s",
                            opt.duration, max_record_samples, simulate::least_sample_rate(fn_max),
                            static_cast<double>(p.warmup) / p.fs, round_4_digits(longest, -1));
        }
        cli::usage_fail("no simulated test fits in memory (at most %zu samples): the warm-up of %.3g s that the"
                        " oscillator at %g Hz needs at damping %g is too long; give a larger damping",
                        max_record_samples, simulate::warmup_seconds(fn_min, zeta), fn_min, zeta);
    }
    if (!(fn_max <= response::max_natural_frequency(plan.fs))) {
        cli::file_fail("%g Hz is beyond the reach of a record at %g Hz", fn_max, plan.fs);
    }
    return plan;
}

// The files the report writes.
struct targets {
    std::filesystem::path breakpoints, psd_peaks, bp_peaks, profile_peaks, plot;
};

targets plan_targets(const options& opt, const run_data& run)
{
    targets t{opt.dir / "psd_breakpoints.out", opt.dir / "simulated_peaks.out",
              opt.dir / "simulated_peaks_breakpoints.out", opt.dir / "simulated_peaks_profile.out",
              opt.plot.empty() ? opt.dir / "report.svg" : std::filesystem::path(opt.plot)};
    if (!opt.no_plot) {
        for (const auto& p : {opt.dir / "psd.out", run.vrs_path, opt.dir / "srs.int", t.breakpoints, t.psd_peaks,
                              t.bp_peaks, t.profile_peaks, std::filesystem::path(opt.profile)}) {
            if (p.empty() || cli::is_standard_stream(p.string())) continue;
            if (output::same_target(t.plot.string(), p.string())) {
                cli::usage_fail("%s%s would overwrite %s", opt.plot.empty() ? "" : "--plot ", shown(t.plot).c_str(),
                                shown(p).c_str());
            }
        }
    }
    // Every file to be written checked before the work.
    std::vector<std::filesystem::path> files{t.breakpoints};
    if (opt.simulate > 0 && opt.simulate_psd) files.push_back(t.psd_peaks);
    if (opt.simulate > 0 && opt.simulate_breakpoints) files.push_back(t.bp_peaks);
    if (opt.simulate > 0 && !opt.profile.empty()) files.push_back(t.profile_peaks);
    if (!opt.no_plot) files.push_back(t.plot);
    // An output that is a file of the run (a link to it), or another output.
    std::vector<std::string> names;
    for (const auto& file : files) {
        for (const auto& p : {opt.dir / "psd.out", run.vrs_path, opt.dir / "srs.int", std::filesystem::path(opt.profile)}) {
            if (p.empty() || cli::is_standard_stream(p.string())) continue;
            if (output::same_target(file.string(), p.string())) {
                cli::usage_fail("%s would overwrite %s", shown(file).c_str(), shown(p).c_str());
            }
        }
        names.push_back(file.string());
    }
    std::size_t first = 0, second = 0;
    if (output::find_same_targets(names, first, second)) {
        cli::usage_fail("%s and %s are one file: give each output a file of its own", names[first].c_str(),
                        names[second].c_str());
    }
    output::fault fault;
    for (const auto& file : files) {
        if (!output::check_target(file.string(), fault)) cli::file_fail("%s", fault.text().c_str());
    }
    return t;
}

// The rows of breakpoints with their slopes, and their overall level against
// the PSD's `grms`.
void print_breakpoints(const std::vector<double>& freq, const std::vector<double>& level, double grms)
{
    std::printf("    freq (Hz)   accel (G^2/Hz)   slope (dB/oct)\n");
    for (std::size_t j = 0; j < freq.size(); ++j) {
        std::printf("  %11.4g  %15.4g", freq[j], level[j]);
        if (j > 0) std::printf("  %15.2f", slope_db_per_octave(freq[j - 1], level[j - 1], freq[j], level[j]));
        std::printf("\n");
    }
    const double bp_grms = psd_grms(freq.data(), level.data(), freq.size());
    const double db = amplitude_db(bp_grms, grms);
    std::printf("  overall level %.4g GRMS, %.2f dB %s the PSD\n\n", bp_grms, std::fabs(db), db < 0 ? "below" : "above");
}

// The report's head, the fit of the VRS file and the envelope, on standard output.
void print_fit_and_envelope(const options& opt, const run_data& run, const run_figures& fig)
{
    const std::vector<double>& grid = run.grid;
    const std::size_t n = grid.size();
    std::printf("quorvane-report %s: %s, %s, %s\n", cli::version(), run.psd.name.c_str(), run.vrs.name.c_str(),
                run.srs.name.c_str());
    std::printf("Grid: %zu points, twelfth octave, %.4g Hz to %.4g Hz\n\n", n, grid[0], grid[n - 1]);
    std::printf("PSD overall level: %.4g GRMS\n\n", fig.grms);

    // VRS file against the SRS interpolated onto the grid (grid points 1 to last).
    std::printf("VRS against the SRS (%s over %s), in dB:\n", run.vrs.name.c_str(), run.srs.name.c_str());
    if (!fig.fit.empty()) {
        // The first of equal figures in each, as the grid ascends.
        const auto by_db = [](const db_at& a, const db_at& b) { return a.db < b.db; };
        const db_at low = *std::min_element(fig.fit.begin(), fig.fit.end(), by_db);
        const db_at high = *std::max_element(fig.fit.begin(), fig.fit.end(), by_db);
        std::printf("  highest %+7.2f dB at %.4g Hz\n  lowest  %+7.2f dB at %.4g Hz\n", high.db, high.f, low.db, low.f);
    }
    if (fig.fit_left_out > 0) {
        std::printf("  (%zu points with a value of 0 left out: no level in dB)\n", fig.fit_left_out);
    }
    std::printf("\n");

    const breakpoint_psd& bp = fig.envelope;
    std::printf("Breakpoint envelope, %zu breakpoints (at most %d):\n", bp.freq.size(), opt.breakpoints);
    print_breakpoints(bp.freq, bp.level, fig.grms);
}

// A given breakpoint profile, beside the envelope.
void print_given_profile(const column_file& given, double grms)
{
    std::printf("Profile %s, %zu breakpoints:\n", given.name.c_str(), given.x.size());
    print_breakpoints(given.x, given.y, grms);
}

// The VRS of a profile (`what`: "the envelope", "the profile"), whose levels
// at the grid frequencies are `levels`, against the SRS, printed; the VRS on
// the grid (0 where it exceeds the range of a double), for the plot.
std::vector<double> check_vrs(const options& opt, const run_data& run, const char* what,
                              const std::vector<double>& levels)
{
    const std::vector<double>& grid = run.grid;
    const std::size_t n = grid.size();
    std::vector<double> env_vrs = grid_vrs(grid, levels, opt.damping.ratio, run.method, opt.duration);
    struct margin {
        double db, f;
    };
    std::vector<margin> margins;
    std::size_t undefined = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double target = i > 0 ? run.srs.y[i - 1] : 0, got = env_vrs[i];
        if (!std::isfinite(got)) {
            ++undefined;
            env_vrs[i] = 0;  // left out of the plot
        } else if (target > 0 && got > 0) {
            margins.push_back({amplitude_db(got, target), grid[i]});
        }
    }
    std::sort(margins.begin(), margins.end(), [](const margin& a, const margin& b) { return a.db < b.db; });
    std::printf("VRS of %s against the SRS (Q = %.4g, %s):\n", what, q_from_damping(opt.damping.ratio),
                run.method == 1 ? "three-sigma" : "n-sigma");
    if (margins.empty()) {
        std::printf("  no point where both are above 0\n");
    } else {
        std::size_t short_count = 0;
        for (const margin& m : margins) short_count += m.db < 0 ? 1 : 0;
        if (short_count > 0) {
            std::printf("  falls short of the SRS at %zu of %zu points; worst first:\n", short_count, margins.size());
        } else {
            std::printf("  meets or exceeds the SRS at all %zu points; least margin first:\n", margins.size());
        }
        for (std::size_t k = 0; k < margins.size() && k < 5; ++k) {
            std::printf("  %+7.2f dB at %.4g Hz\n", margins[k].db, margins[k].f);
        }
        std::printf("  highest %+7.2f dB at %.4g Hz\n", margins.back().db, margins.back().f);
    }
    if (undefined > 0) std::printf("  (%zu points left out: their VRS exceeds the range of a double)\n", undefined);
    std::printf("\n");
    return env_vrs;
}

// The envelope's VRS against the SRS (check_vrs).
std::vector<double> check_envelope_vrs(const options& opt, const run_data& run, const breakpoint_psd& bp)
{
    std::vector<double> levels(run.grid.size());
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = breakpoint_level(bp, run.grid[i]);
    return check_vrs(opt, run, "the envelope", levels);
}

// A given profile's VRS against the SRS (check_vrs): 0 outside its breakpoints.
std::vector<double> check_profile_vrs(const options& opt, const run_data& run, const column_file& given)
{
    std::vector<double> levels(run.grid.size());
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = profile_level({given.x, given.y}, run.grid[i]);
    return check_vrs(opt, run, "the profile", levels);
}

// The profiles to simulate, each with its VRS at the natural frequencies;
// a duration too short for a profile's expected largest peak is refused.
std::vector<simulated_profile> simulated_profiles(const options& opt, const run_data& run, const breakpoint_psd& bp,
                                                  const column_file& given, const targets& t)
{
    const std::vector<double>& grid = run.grid;
    std::vector<simulated_profile> simulated;
    if (opt.simulate_psd) simulated.push_back({"the PSD", t.psd_peaks, {grid, run.psd.y}, {}, {}});
    if (opt.simulate_breakpoints) simulated.push_back({"the envelope", t.bp_peaks, {bp.freq, bp.level}, {}, {}});
    if (!given.x.empty()) simulated.push_back({"the profile", t.profile_peaks, {given.x, given.y}, {}, {}});
    const std::vector<double> fn(grid.begin() + 1, grid.end());
    for (simulated_profile& sp : simulated) {
        std::vector<double> levels(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) levels[i] = profile_level(sp.profile, grid[i]);
        const std::vector<double> vrs_all = grid_vrs(grid, levels, opt.damping.ratio, run.method, opt.duration);
        sp.vrs.assign(vrs_all.begin() + 1, vrs_all.end());
        for (std::size_t i = 0; i < fn.size(); ++i) {
            const simulate::spectral_moments m = simulate::response_moments(sp.profile, fn[i], opt.damping.ratio);
            const double nu0 = std::sqrt(m.m2) / std::sqrt(m.m0);
            if (!(std::isfinite(m.m0) && std::isfinite(m.m2) && m.m0 > 0)) {
                const bool over = !(std::isfinite(m.m0) && std::isfinite(m.m2));
                cli::file_fail("simulated tests of %s: the response at %g Hz has no finite RMS (its mean square %s"
                               " the range of a double); nothing simulated: scale the levels of %s %s", sp.title,
                               fn[i], over ? "exceeds" : "falls below", sp.title, over ? "down" : "up");
            }
            if (!(nu0 > 0 && 1 / nu0 < HUGE_VAL)) {
                // The second moment, about fn^2 m0, underflows below about 1e-150 Hz.
                cli::file_fail("simulated tests of %s: the zero crossings of the response at %g Hz are too rare to"
                               " count in a double; nothing simulated: simulate a run of higher frequencies",
                               sp.title, fn[i]);
            }
            if (!(nu0 * opt.duration > 1)) {
                cli::usage_fail("--duration %g is too short for the expected largest peak at %g Hz: the response"
                                " crosses zero %g times a second; give a duration above %g s",
                                opt.duration, fn[i], nu0, 1 / nu0);
            }
            if (!std::isfinite(sp.vrs[i])) sp.vrs[i] = 0;  // out of the range of a double: 0 in the table
        }
    }
    return simulated;
}

// The summary of one profile's simulated tests: the least fraction reaching
// the SRS, and the over-test of the median.
void print_simulation(const options& opt, const run_data& run, const simulated_profile& sp, double fs)
{
    std::printf("Simulated tests of %s: %d of %g s, seed %llu (Q = %.4g, %s, %g samples a second):\n", sp.title,
                opt.simulate, opt.duration, static_cast<unsigned long long>(opt.seed),
                q_from_damping(opt.damping.ratio), run.method == 1 ? "three-sigma" : "n-sigma", fs);
    const peak_row* least = nullptr;
    std::vector<double> over_db;
    const peak_row *low = nullptr, *high = nullptr;
    for (const peak_row& r : sp.rows) {
        if (least == nullptr || r.fraction < least->fraction) least = &r;
        if (!(r.srs > 0 && r.median > 0)) continue;
        const double db = amplitude_db(r.median, r.srs);
        over_db.push_back(db);
        if (low == nullptr || db < amplitude_db(low->median, low->srs)) low = &r;
        if (high == nullptr || db > amplitude_db(high->median, high->srs)) high = &r;
    }
    std::printf("  least fraction reaching the SRS %.3g at %.4g Hz\n", least->fraction, least->fn);
    if (!over_db.empty()) {
        std::sort(over_db.begin(), over_db.end());
        std::printf("  median peak over the SRS: %+.2f dB in the median over the natural frequencies,\n"
                    "    from %+.2f dB at %.4g Hz to %+.2f dB at %.4g Hz\n",
                    sorted_quantile(over_db, 0.5), amplitude_db(low->median, low->srs), low->fn,
                    amplitude_db(high->median, high->srs), high->fn);
    }
    std::printf("\n");
}

// Simulated random tests: K records of each profile through the filter bank,
// then the statistics of the largest peaks, printed.
void simulate(const options& opt, const run_data& run, const record_plan& plan, std::vector<simulated_profile>& simulated)
{
    const std::vector<double> fn(run.grid.begin() + 1, run.grid.end());
    simulate::simulation_options so;
    so.tests = opt.simulate;
    so.duration = opt.duration;
    so.seed = opt.seed;
    so.zeta = opt.damping.ratio;
    parallel::pool pool(cli::worker_threads(opt.threads));
    so.pool = &pool;
    for (simulated_profile& sp : simulated) {
        cli::progress_line progress(std::string("simulating ") + sp.title);
        const auto start = std::chrono::steady_clock::now();
        simulate::simulation_result sim;
        try {
            sim = simulate::simulate_tests(sp.profile, plan, fn, so, [&](int done) { progress(done, so.tests); });
        } catch (const std::bad_alloc&) {
            cli::file_fail("simulated tests of %s: not enough memory for records of %zu samples; give a shorter"
                           " --duration or fewer --threads", sp.title, plan.n + plan.warmup);
        }
        sp.rows = peak_table(fn, run.srs.y, sp.vrs, sim.peaks, sp.profile, opt.damping.ratio, opt.duration);
        for (const peak_row& r : sp.rows) {
            const double v[] = {r.fn, r.srs, r.vrs, r.median, r.q10, r.q90, r.fraction, r.davenport};
            for (double d : v) {
                if (!std::isfinite(d)) {
                    cli::file_fail("simulated tests of %s: no finite result at %g Hz; nothing written", sp.title, r.fn);
                }
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cli::message("simulated %s: %d tests in %.3g s on %d workers; a test took %.3g s:"
                     " generation %.3g s, filtering %.3g s",
                     sp.title, so.tests, wall, std::min(static_cast<int>(pool.size()), so.tests),
                     (sim.generation_seconds + sim.filtering_seconds) / so.tests, sim.generation_seconds / so.tests,
                     sim.filtering_seconds / so.tests);
        print_simulation(opt, run, sp, plan.fs);
    }
}

// The plot's panels: the VRS against the SRS, the PSD and its envelope, and
// the band of the largest responses of each simulated profile.
std::vector<plot_panel> report_panels(const options& opt, const run_data& run, const breakpoint_psd& bp,
                                      const std::vector<double>& env_vrs, const column_file& given,
                                      const std::vector<double>& given_vrs,
                                      const std::vector<simulated_profile>& simulated, double grms)
{
    const char* method_vrs = run.method == 1 ? "VRS, three-sigma" : "VRS, n-sigma";
    char label[96];
    plot_panel response{"VRS of the PSD against the SRS", "Natural frequency (Hz)", "Peak acceleration (G)", {}};
    response.series.push_back({"SRS", run.srs.x, run.srs.y, "#999999", false, false, 5});
    response.series.push_back({method_vrs, run.vrs.x, run.vrs.y, "#1f77b4", false, false, 1.8});
    if (!env_vrs.empty()) response.series.push_back({"VRS of envelope", run.grid, env_vrs, "#d62728", true, false, 1.8});
    if (!given_vrs.empty()) response.series.push_back({"VRS of profile", run.grid, given_vrs, "#9467bd", true, false, 1.8});
    plot_panel spectra{"PSD and its breakpoint envelope", "Frequency (Hz)", "Acceleration PSD (G^2/Hz)", {}};
    std::snprintf(label, sizeof label, "PSD, %.3g GRMS", grms);
    spectra.series.push_back({label, run.grid, run.psd.y, "#1f77b4", false, false, 1.8});
    std::snprintf(label, sizeof label, "Envelope, %.3g GRMS", psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size()));
    spectra.series.push_back({label, bp.freq, bp.level, "#d62728", true, true, 1.8});
    if (!given.x.empty()) {
        spectra.title = "PSD, its breakpoint envelope and the profile";
        std::snprintf(label, sizeof label, "Profile, %.3g GRMS", psd_grms(given.x.data(), given.y.data(), given.x.size()));
        spectra.series.push_back({label, given.x, given.y, "#9467bd", true, true, 1.8});
    }
    std::vector<plot_panel> panels;
    panels.push_back(std::move(response));
    panels.push_back(std::move(spectra));
    for (const simulated_profile& sp : simulated) {
        std::snprintf(label, sizeof label, "Largest response in %d simulated tests of %s, %g s", opt.simulate,
                      sp.title, opt.duration);
        plot_panel band{label, "Natural frequency (Hz)", "Peak acceleration (G)", {}};
        std::vector<double> x, median, q10, q90, vrs_fn;
        for (const peak_row& r : sp.rows) {
            x.push_back(r.fn);
            median.push_back(r.median);
            q10.push_back(r.q10);
            q90.push_back(r.q90);
            vrs_fn.push_back(r.vrs);
        }
        band.series.push_back({"SRS", run.srs.x, run.srs.y, "#999999", false, false, 5});
        band.series.push_back({method_vrs, x, vrs_fn, "#1f77b4", false, false, 1.8});
        band.series.push_back({"median peak", x, median, "#2ca02c", false, false, 1.8});
        band.series.push_back({"10 % and 90 %", x, q90, "#2ca02c", true, false, 1.2});
        band.series.push_back({"", x, q10, "#2ca02c", true, false, 1.2});
        panels.push_back(std::move(band));
    }
    return panels;
}

// The envelope, the tables of the simulations and the plot, all or none;
// their names on standard output.
void write_results(const options& opt, const targets& t, const breakpoint_psd& bp,
                   const std::vector<simulated_profile>& simulated, const std::vector<plot_panel>& panels)
{
    output::file_set files;
    output::fault fault;
    if (!files.add(t.breakpoints.string(), breakpoint_text(t.breakpoints, bp), fault)) {
        cli::file_fail("%s", fault.text().c_str());
    }
    for (const simulated_profile& sp : simulated) {
        if (!files.add(sp.path.string(), peak_table_text(sp.rows), fault)) cli::file_fail("%s", fault.text().c_str());
    }
    if (!opt.no_plot) {
        std::FILE* svg = files.open(t.plot.string(), fault);
        if (svg == nullptr) cli::file_fail("%s", fault.text().c_str());
        write_svg(svg, panels);
    }
    if (!files.commit(fault)) cli::file_fail("%s", fault.text().c_str());
    std::printf("Written: %s", shown(t.breakpoints).c_str());
    for (const simulated_profile& sp : simulated) std::printf(", %s", shown(sp.path).c_str());
    if (!opt.no_plot) std::printf(", %s", shown(t.plot).c_str());
    std::printf("\n");
}

int run(int argc, char** argv)
{
    const options opt = parse_options(argc, argv);
    const run_data run = read_run(opt);
    const column_file given = opt.profile.empty() ? column_file{} : read_profile(opt.profile);
    // The envelope: computed before the checks of the simulation, which reaches up to its last breakpoint.
    run_figures fig;
    std::string error;
    if (!report_figures(run.psd, run.vrs, run.srs, run.grid, opt.breakpoints, fig, error)) {
        cli::file_fail("%s", error.c_str());
    }
    const breakpoint_psd& bp = fig.envelope;
    const double grms = fig.grms;
    const record_plan plan = opt.simulate > 0 ? plan_simulation(opt, run.grid, bp, given) : record_plan{};
    const targets t = plan_targets(opt, run);

    print_fit_and_envelope(opt, run, fig);
    if (!given.x.empty()) print_given_profile(given, grms);
    const std::vector<double> env_vrs = opt.damping.ratio > 0 ? check_envelope_vrs(opt, run, bp) : std::vector<double>{};
    const std::vector<double> given_vrs =
        opt.damping.ratio > 0 && !given.x.empty() ? check_profile_vrs(opt, run, given) : std::vector<double>{};
    std::vector<simulated_profile> simulated;
    if (opt.simulate > 0) {
        simulated = simulated_profiles(opt, run, bp, given, t);
        simulate(opt, run, plan, simulated);
    }

    const std::vector<plot_panel> panels =
        opt.no_plot ? std::vector<plot_panel>{} : report_panels(opt, run, bp, env_vrs, given, given_vrs, simulated, grms);
    write_results(opt, t, bp, simulated, panels);
    output::fault fault;
    if (!output::flush_standard_output(fault)) cli::file_fail("%s", fault.text().c_str());
    return 0;
}

}  // namespace
}  // namespace qv::report

int main(int argc, char** argv)
{
    qv::output::guard_results();
    return qv::cli::run_tool(qv::report::run, argc, argv, "give a shorter --duration or fewer --simulate tests");
}
