// quorvane-report: overall GRMS, the fit of the VRS, a breakpoint envelope and
// a plot, from the files of a quorvane run. Command-line conventions: options
// first, the run's folder last; the report on standard output, messages on
// standard error; exit status 0 done, 1 a file missing, malformed or not
// writable, 2 a usage error.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "plot/svg.h"
#include "report/envelope.h"
#include "report/run_files.h"
#include "spectrum/grid.h"
#include "state.h"
#include "synthesis/vrs.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace qv::report {
namespace {

using plot::plot_panel;
using plot::write_svg;

constexpr const char* usage_text =
    "Usage: quorvane-report [options] [DIR]\n"
    "Reads psd.out, srs.int and the VRS file (three_sigma_vrs.out or n_sigma_vrs.out,\n"
    "the newer when both exist) of a quorvane run in DIR, the current folder by\n"
    "default. Prints the overall GRMS of the PSD, the deviation of the VRS from the\n"
    "SRS and a breakpoint envelope of the PSD; writes the envelope to\n"
    "DIR/psd_breakpoints.out and a plot to DIR/report.svg.\n"
    "\n"
    "Options:\n"
    "  --breakpoints K  at most K breakpoints in the envelope, 2 to 20 (default 6)\n"
    "  --damping R      damping ratio of the run: also checks the VRS of the\n"
    "                   envelope against the SRS\n"
    "  --q Q            the same, as the amplification factor Q = 1/(2 R)\n"
    "  --three-sigma    peak factor 3 for that check (the default with\n"
    "                   three_sigma_vrs.out)\n"
    "  --n-sigma        peak factor sqrt(2 ln(f T)) for that check\n"
    "  --duration T     duration T in seconds for --n-sigma\n"
    "  --plot FILE.svg  write the plot to FILE.svg instead\n"
    "  --no-plot        write no plot\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable,\n"
    "2 a usage error.\n";

// Ends the report for a usage error: the message, a hint, exit status 2.
[[noreturn]] QV_PRINTF_LIKE void usage_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    report_vmessage(format, args);
    va_end(args);
    std::fputs("\nTry 'quorvane-report --help' for more information.\n", stderr);
    std::exit(2);
}

struct options {
    int breakpoints = 6;
    double damping = 0;      // damping ratio; 0 = no check of the envelope's VRS
    int method = 0;          // 0 = from the VRS file, 1 = three-sigma, 2 = n-sigma
    double duration = 0;     // s, n-sigma only
    std::string plot;        // path of the plot; empty = DIR/report.svg
    bool no_plot = false;
    std::filesystem::path dir;
};

// The whole of `text` as a finite number above 0, or a usage error naming `option`.
double positive_number(const char* option, const std::string& text)
{
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    if (text.empty() || *stop != '\0' || !std::isfinite(value) || !(value > 0)) {
        usage_fail("%s needs a number above 0, not \"%s\"", option, text.c_str());
    }
    return value;
}

options parse_options(int argc, char** argv)
{
    options opt;
    bool have_dir = false, damping_given = false, q_given = false, plot_given = false, only_dir = false;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (only_dir || arg.size() < 2 || arg[0] != '-') {
            if (have_dir) usage_fail("one folder at most, not both \"%s\" and \"%s\"", opt.dir.c_str(), arg.c_str());
            opt.dir = arg;
            have_dir = true;
            continue;
        }
        if (arg == "--") {
            only_dir = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const auto take_value = [&]() -> std::string {
            if (has_value) return value;
            if (k + 1 >= argc) usage_fail("%s needs a value", arg.c_str());
            return argv[++k];
        };
        const auto no_value = [&]() {
            if (has_value) usage_fail("%s takes no value", arg.c_str());
        };
        if (arg == "--help" || arg == "-h") {
            no_value();
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            no_value();
            std::printf("quorvane-report %s\n", QUORVANE_VERSION);
            std::exit(0);
        } else if (arg == "--breakpoints") {
            const std::string text = take_value();
            char* stop = nullptr;
            errno = 0;
            const long k_bp = std::strtol(text.c_str(), &stop, 10);
            if (text.empty() || *stop != '\0' || errno != 0 || k_bp < 2 || k_bp > 20) {
                usage_fail("--breakpoints needs a whole number from 2 to 20, not \"%s\"", text.c_str());
            }
            opt.breakpoints = static_cast<int>(k_bp);
        } else if (arg == "--damping") {
            opt.damping = positive_number("--damping", take_value());
            damping_given = true;
        } else if (arg == "--q") {
            const double q = positive_number("--q", take_value());
            opt.damping = 1 / (2 * q);
            if (!(opt.damping > 0)) usage_fail("--q %g is too large", q);
            q_given = true;
        } else if (arg == "--three-sigma" || arg == "--n-sigma") {
            no_value();
            const int method = arg == "--three-sigma" ? 1 : 2;
            if (opt.method != 0 && opt.method != method) usage_fail("--three-sigma and --n-sigma exclude each other");
            opt.method = method;
        } else if (arg == "--duration") {
            opt.duration = positive_number("--duration", take_value());
        } else if (arg == "--plot") {
            opt.plot = take_value();
            if (opt.plot.empty()) usage_fail("--plot needs a file name");
            plot_given = true;
        } else if (arg == "--no-plot") {
            no_value();
            opt.no_plot = true;
        } else {
            usage_fail("unknown option \"%s\"", arg.c_str());
        }
    }
    if (damping_given && q_given) usage_fail("--damping and --q exclude each other: give the damping once");
    if (plot_given && opt.no_plot) usage_fail("--plot and --no-plot exclude each other");
    if (opt.duration > 0 && opt.method == 0) opt.method = 2;
    if (opt.method == 1 && opt.duration > 0) usage_fail("--duration belongs to --n-sigma, not --three-sigma");
    if (opt.method == 2 && !(opt.duration > 0)) usage_fail("--n-sigma needs --duration T (seconds)");
    if (opt.method != 0 && !(opt.damping > 0)) {
        usage_fail("the check of the envelope's VRS needs the run's damping: --damping R or --q Q");
    }
    return opt;
}

// Largest and smallest of `db` over its points, with their frequencies.
struct extremes {
    double high = -HUGE_VAL, low = HUGE_VAL, f_high = 0, f_low = 0;
};

// Writes the envelope in the rows of "psd.out": "\n %12.4g %12.4g".
void write_breakpoints(const std::filesystem::path& path, const breakpoint_psd& bp)
{
    const std::string name = path.string();
    for (std::size_t j = 0; j < bp.freq.size(); ++j) {
        if (!std::isfinite(bp.freq[j]) || !std::isfinite(bp.level[j])) {
            report_fail("%s: the envelope has no finite value at breakpoint %zu; nothing written", name.c_str(), j + 1);
        }
    }
    std::FILE* out = std::fopen(name.c_str(), "w");
    if (out == nullptr) report_fail("%s: %s", name.c_str(), std::strerror(errno));
    bool ok = true;
    for (std::size_t j = 0; j < bp.freq.size(); ++j) ok = std::fprintf(out, "\n %12.4g %12.4g", bp.freq[j], bp.level[j]) >= 0 && ok;
    errno = 0;
    ok = std::fflush(out) == 0 && !std::ferror(out) && ok;
    const int err = errno;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) report_fail("%s: %s", name.c_str(), err != 0 ? std::strerror(err) : "write error");
}

// The path as the report shows it: relative paths as given.
std::string shown(const std::filesystem::path& p) { return p.string(); }

int run(int argc, char** argv)
{
    const options opt = parse_options(argc, argv);
    std::error_code ec;
    if (!opt.dir.empty() && !std::filesystem::is_directory(opt.dir, ec)) {
        report_fail("%s: %s", opt.dir.c_str(), std::strerror(std::filesystem::exists(opt.dir, ec) ? ENOTDIR : ENOENT));
    }

    // Every file is read and checked before anything is written.
    const column_file psd = read_columns(opt.dir / "psd.out", 2);
    if (psd.x.size() > static_cast<std::size_t>(capacity)) {
        report_fail("%s: %zu rows; a quorvane grid has at most %d", psd.name.c_str(), psd.x.size(), capacity);
    }
    const std::vector<double> grid = rebuild_grid(psd);
    std::string note;
    const std::filesystem::path vrs_path = find_vrs_file(opt.dir, note);
    if (!note.empty()) std::fprintf(stderr, "quorvane-report: %s\n", note.c_str());
    const column_file vrs = read_columns(vrs_path, 2);
    check_grid(vrs, grid, 0);
    const column_file srs = read_columns(opt.dir / "srs.int", 1);
    check_grid(srs, grid, 1);
    if (*std::max_element(psd.y.begin(), psd.y.end()) <= 0) {
        report_fail("%s: every PSD value is 0: there is no level to report", psd.name.c_str());
    }

    const std::size_t n = grid.size();
    const bool n_sigma_file = vrs_path.filename() == "n_sigma_vrs.out";
    const int method = opt.method != 0 ? opt.method : n_sigma_file ? 2 : 1;
    if (opt.damping > 0 && method == 2 && !(opt.duration > 0)) {
        usage_fail("%s is of the n-sigma method: give --duration T (seconds), or --three-sigma",
                   shown(vrs_path).c_str());
    }
    if (opt.damping > 0 && method == 2 && !(grid[0] * opt.duration > 1)) {
        usage_fail("--duration %g is too short: frequency times duration must be above 1 from %g Hz up;"
                   " give a duration above %g s", opt.duration, grid[0], 1 / grid[0]);
    }
    const std::filesystem::path bp_path = opt.dir / "psd_breakpoints.out";
    const std::filesystem::path plot_path = opt.plot.empty() ? opt.dir / "report.svg" : std::filesystem::path(opt.plot);
    if (!opt.no_plot) {
        for (const auto& p : {opt.dir / "psd.out", vrs_path, opt.dir / "srs.int", bp_path}) {
            if (same_file(plot_path.c_str(), p.c_str()) || plot_path == p) {
                usage_fail("--plot %s would overwrite %s", opt.plot.c_str(), shown(p).c_str());
            }
        }
    }

    const double grms = psd_grms(grid.data(), psd.y.data(), n);
    if (!std::isfinite(grms)) {
        report_fail("%s: the area under the PSD exceeds the range of a double: there is no level to report",
                    psd.name.c_str());
    }

    std::printf("quorvane-report %s: %s, %s, %s\n", QUORVANE_VERSION, psd.name.c_str(), vrs.name.c_str(),
                srs.name.c_str());
    std::printf("Grid: %zu points, twelfth octave, %.4g Hz to %.4g Hz\n\n", n, grid[0], grid[n - 1]);

    std::printf("PSD overall level: %.4g GRMS\n\n", grms);

    // VRS file against the SRS interpolated onto the grid (grid points 1 to last).
    extremes fit;
    std::size_t skipped = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const double target = srs.y[i - 1], got = vrs.y[i];
        if (!(target > 0 && got > 0)) {
            ++skipped;
            continue;
        }
        const double db = 20 * std::log10(got / target);
        if (db > fit.high) { fit.high = db; fit.f_high = grid[i]; }
        if (db < fit.low) { fit.low = db; fit.f_low = grid[i]; }
    }
    std::printf("VRS against the SRS (%s over %s), in dB:\n", vrs.name.c_str(), srs.name.c_str());
    if (fit.low <= fit.high) {
        std::printf("  highest %+7.2f dB at %.4g Hz\n  lowest  %+7.2f dB at %.4g Hz\n", fit.high, fit.f_high, fit.low,
                    fit.f_low);
    }
    if (skipped > 0) std::printf("  (%zu points with a value of 0 left out: no level in dB)\n", skipped);
    std::printf("\n");

    // The envelope.
    const breakpoint_psd bp = psd_envelope(grid, psd.y, opt.breakpoints);
    const double env_grms = psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size());
    const double excess_db = 20 * std::log10(env_grms / grms);
    std::printf("Breakpoint envelope, %zu breakpoints (at most %d):\n", bp.freq.size(), opt.breakpoints);
    std::printf("    freq (Hz)   accel (G^2/Hz)   slope (dB/oct)\n");
    for (std::size_t j = 0; j < bp.freq.size(); ++j) {
        std::printf("  %11.4g  %15.4g", bp.freq[j], bp.level[j]);
        if (j > 0) std::printf("  %15.2f", slope_db_per_octave(bp.freq[j - 1], bp.level[j - 1], bp.freq[j], bp.level[j]));
        std::printf("\n");
    }
    std::printf("  overall level %.4g GRMS, %.2f dB above the PSD\n\n", env_grms, excess_db);

    // The VRS of the envelope against the SRS, on request.
    std::vector<double> env_vrs;
    if (opt.damping > 0) {
        const auto st = std::make_unique<analysis_state>();
        st->last = static_cast<long>(n) - 1;
        st->dam = opt.damping;
        st->q = 1 / (2 * opt.damping);
        st->ims = method == 1 ? 1 : 2;
        st->dur = opt.duration;
        for (std::size_t i = 0; i < n; ++i) {
            st->freq[i] = grid[i];
            st->apsd_sam[i] = breakpoint_level(bp, grid[i]);
            if (method == 2) st->nsigma[i] = nsigma_factor(grid[i], opt.duration);
        }
        vrs_sample(*st);
        struct margin {
            double db, f;
        };
        std::vector<margin> margins;
        std::size_t undefined = 0;
        env_vrs.assign(st->vrs_samfine, st->vrs_samfine + n);
        for (std::size_t i = 0; i < n; ++i) {
            const double target = i > 0 ? srs.y[i - 1] : 0, got = st->vrs_samfine[i];
            if (!std::isfinite(got)) {
                ++undefined;
                env_vrs[i] = 0;  // left out of the plot
            } else if (target > 0 && got > 0) {
                margins.push_back({20 * std::log10(got / target), grid[i]});
            }
        }
        std::sort(margins.begin(), margins.end(), [](const margin& a, const margin& b) { return a.db < b.db; });
        std::printf("VRS of the envelope against the SRS (Q = %.4g, %s):\n", st->q,
                    method == 1 ? "three-sigma" : "n-sigma");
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
        if (undefined > 0) {
            std::printf("  (%zu points left out: their VRS exceeds the range of a double)\n", undefined);
        }
        std::printf("\n");
    }

    write_breakpoints(bp_path, bp);
    std::printf("Written: %s", shown(bp_path).c_str());

    if (!opt.no_plot) {
        char label[96];
        plot_panel response{"VRS of the PSD against the SRS", "Natural frequency (Hz)", "Peak acceleration (G)", {}};
        response.series.push_back({"SRS", srs.x, srs.y, "#999999", false, false, 5});
        response.series.push_back(
            {method == 1 ? "VRS, three-sigma" : "VRS, n-sigma", vrs.x, vrs.y, "#1f77b4", false, false, 1.8});
        if (!env_vrs.empty()) response.series.push_back({"VRS of envelope", grid, env_vrs, "#d62728", true, false, 1.8});
        plot_panel spectra{"PSD and its breakpoint envelope", "Frequency (Hz)", "Acceleration PSD (G^2/Hz)", {}};
        std::snprintf(label, sizeof label, "PSD, %.3g GRMS", grms);
        spectra.series.push_back({label, grid, psd.y, "#1f77b4", false, false, 1.8});
        std::snprintf(label, sizeof label, "Envelope, %.3g GRMS", env_grms);
        spectra.series.push_back({label, bp.freq, bp.level, "#d62728", true, true, 1.8});
        std::vector<plot_panel> panels;
        panels.push_back(std::move(response));
        panels.push_back(std::move(spectra));
        if (!write_svg(plot_path.c_str(), panels)) {
            report_fail("%s: %s", shown(plot_path).c_str(), errno != 0 ? std::strerror(errno) : "write error");
        }
        std::printf(", %s", shown(plot_path).c_str());
    }
    std::printf("\n");
    return 0;
}

}  // namespace
}  // namespace qv::report

int main(int argc, char** argv) { return qv::report::run(argc, argv); }
