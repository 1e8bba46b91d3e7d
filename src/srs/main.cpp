// quorvane-srs: the shock response spectrum of a measured acceleration record,
// written as an SRS file that quorvane reads as it stands.
//
// The SRS is the largest absolute acceleration of a base-excited
// single-degree-of-freedom oscillator at each natural frequency, over the
// record and the free response after it. The oscillators are the filter bank
// of the response room (ramp-invariant recursion, exact for an input linear
// between samples, run fast enough that the peak between samples is within
// 0.5 %). Command-line conventions: options, then the record; the SRS on
// standard output or in files, messages on standard error; exit status 0
// done, 1 a file missing, malformed or not writable, 2 a usage error.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "oscillator/oscillator.h"
#include "output/output.h"
#include "plot/svg.h"
#include "response/response.h"
#include "srs/output.h"
#include "srs/record.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace qv::srs {
namespace {

constexpr const char* usage_text =
    "Usage: quorvane-srs [options] RECORD\n"
    "Computes the shock response spectrum (SRS) of the acceleration record in the\n"
    "text file RECORD: the peak absolute acceleration of a base-excited oscillator\n"
    "at each natural frequency, over the record and the free response after it.\n"
    "Writes rows of natural frequency (Hz) and peak (the record's unit) that\n"
    "quorvane reads as they stand.\n"
    "\n"
    "Options:\n"
    "  --q Q              amplification factor Q of the oscillators (default 10)\n"
    "  --damping R        damping ratio R = 1/(2 Q) instead, from 0 to below 1\n"
    "  --octave N         N natural frequencies per octave (default 12: quorvane's grid)\n"
    "  --fmin F           lowest natural frequency in Hz (default 10, or four\n"
    "                     octaves below the highest where that is lower)\n"
    "  --fmax F           highest natural frequency in Hz, at most fs/2.5 for a\n"
    "                     record sampled at fs (default 10240 or fs/2.5, the lower)\n"
    "  --peak KIND        positive, negative or maximax (default maximax)\n"
    "  --all              the three peaks as columns: positive, negative, maximax\n"
    "  --residual R       free response after the record: auto (default: at least\n"
    "                     one period of the lowest natural frequency), 0 (the\n"
    "                     record alone) or a length in seconds\n"
    "  --remove-mean      subtract the mean of each channel first\n"
    "  --sample-rate FS   RECORD is one column of accelerations sampled at FS Hz\n"
    "  -o FILE            write the SRS to FILE (one channel; default standard output)\n"
    "  --output-dir DIR   write one file NAME_srs.txt per channel into DIR, NAME from\n"
    "                     the header or the channel's number (a record of several\n"
    "                     channels: default the current folder)\n"
    "  --plot FILE.svg    also draw the SRS curves on log-log axes\n"
    "  --threads N        worker threads (default: one per processor core)\n"
    "  --timing           print the time of each step on standard error\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "RECORD: a time column (s) and one or more acceleration columns, separated by\n"
    "blanks, tabs or commas; an optional header line names the channels; lines\n"
    "beginning with # are comments. The sampling must be uniform (each time step\n"
    "within 10 % of the median step).\n"
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable,\n"
    "2 a usage error.\n";

// Writes "quorvane-srs: " and the printf-style message to standard error, without a line end.
QV_VPRINTF_LIKE void vmessage(const char* format, std::va_list args)
{
    std::fflush(stdout);
    std::fputs("quorvane-srs: ", stderr);
    std::vfprintf(stderr, format, args);
}

// Ends the program for a usage error: the message, a hint, exit status 2.
[[noreturn]] QV_PRINTF_LIKE void usage_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    std::fputs("\nTry 'quorvane-srs --help' for more information.\n", stderr);
    std::exit(2);
}

// Ends the program for a file that is missing, malformed or not writable: the message, exit status 1.
[[noreturn]] QV_PRINTF_LIKE void file_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}

struct options {
    double zeta = damping_from_q(10);
    double q_shown = 10;          // Q for the plot's title; 0 for an undamped run
    int octave = 12;
    double fmin = 0, fmax = 0;    // Hz; 0 = the default
    peak_kind kind = peak_kind::maximax;
    double residual = -1;         // s; below 0 = auto
    bool remove_mean = false;
    double sample_rate = 0;       // Hz; 0 = a time column
    std::string out;              // -o; empty = standard output
    std::string output_dir;       // empty = the current folder
    std::string plot;
    int threads = 0;              // 0 = one per core (the bank chooses)
    bool timing = false;
    std::string record;
};

// The whole of `text` as a finite number, or a usage error naming `option`.
double number(const char* option, const std::string& text, const char* needs)
{
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    if (text.empty() || *stop != '\0' || !std::isfinite(value)) {
        usage_fail("%s needs %s, not \"%s\"", option, needs, text.c_str());
    }
    return value;
}

double positive_number(const char* option, const std::string& text)
{
    const double value = number(option, text, "a number above 0");
    if (!(value > 0)) usage_fail("%s needs a number above 0, not \"%s\"", option, text.c_str());
    return value;
}

// The whole of `text` as a whole number from lo to hi, or a usage error naming `option`.
int whole_number(const char* option, const std::string& text, long lo, long hi)
{
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &stop, 10);
    if (text.empty() || *stop != '\0' || errno != 0 || value < lo || value > hi) {
        usage_fail("%s needs a whole number from %ld to %ld, not \"%s\"", option, lo, hi, text.c_str());
    }
    return static_cast<int>(value);
}

options parse_options(int argc, char** argv)
{
    options opt;
    bool have_record = false, damping_given = false, q_given = false, peak_given = false, all_given = false;
    bool only_record = false;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (only_record || arg.size() < 2 || arg[0] != '-') {
            if (have_record) usage_fail("one record at most, not both \"%s\" and \"%s\"", opt.record.c_str(), arg.c_str());
            opt.record = arg;
            have_record = true;
            continue;
        }
        if (arg == "--") {
            only_record = true;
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
            std::printf("quorvane-srs %s\n", QUORVANE_VERSION);
            std::exit(0);
        } else if (arg == "--q") {
            const std::string text = take_value();
            const double q = positive_number("--q", text);
            opt.zeta = damping_from_q(q);
            if (!damping_usable(opt.zeta) || !(opt.zeta < 1)) {
                usage_fail("--q needs a number above 0.5 (a damping ratio below 1), not \"%s\"", text.c_str());
            }
            opt.q_shown = q;
            q_given = true;
        } else if (arg == "--damping") {
            const std::string text = take_value();
            const double r = number("--damping", text, "a damping ratio from 0 to below 1");
            if (!(r == 0 || (damping_usable(r) && r < 1))) {
                usage_fail("--damping needs a damping ratio from 0 to below 1, not \"%s\"", text.c_str());
            }
            opt.zeta = r;
            opt.q_shown = r > 0 ? q_from_damping(r) : 0;
            damping_given = true;
        } else if (arg == "--octave") {
            opt.octave = whole_number("--octave", take_value(), 1, 96);
        } else if (arg == "--fmin") {
            opt.fmin = positive_number("--fmin", take_value());
        } else if (arg == "--fmax") {
            opt.fmax = positive_number("--fmax", take_value());
        } else if (arg == "--peak") {
            const std::string kind = take_value();
            if (kind == "positive") {
                opt.kind = peak_kind::positive;
            } else if (kind == "negative") {
                opt.kind = peak_kind::negative;
            } else if (kind == "maximax") {
                opt.kind = peak_kind::maximax;
            } else {
                usage_fail("--peak needs positive, negative or maximax, not \"%s\"", kind.c_str());
            }
            peak_given = true;
        } else if (arg == "--all") {
            no_value();
            all_given = true;
        } else if (arg == "--residual") {
            const std::string text = take_value();
            if (text == "auto") {
                opt.residual = -1;
            } else {
                opt.residual = number("--residual", text, "auto, 0 or a length in seconds");
                if (!(opt.residual >= 0)) {
                    usage_fail("--residual needs auto, 0 or a length in seconds, not \"%s\"", text.c_str());
                }
            }
        } else if (arg == "--remove-mean") {
            no_value();
            opt.remove_mean = true;
        } else if (arg == "--sample-rate") {
            opt.sample_rate = positive_number("--sample-rate", take_value());
        } else if (arg == "-o" || arg == "--output") {
            opt.out = take_value();
            if (opt.out.empty()) usage_fail("%s needs a file name", arg.c_str());
        } else if (arg == "--output-dir") {
            opt.output_dir = take_value();
            if (opt.output_dir.empty()) usage_fail("--output-dir needs a folder");
        } else if (arg == "--plot") {
            opt.plot = take_value();
            if (opt.plot.empty()) usage_fail("--plot needs a file name");
        } else if (arg == "--threads") {
            opt.threads = whole_number("--threads", take_value(), 1, 256);
        } else if (arg == "--timing") {
            no_value();
            opt.timing = true;
        } else {
            usage_fail("unknown option \"%s\"", arg.c_str());
        }
    }
    if (!have_record) usage_fail("no record given: name the file of the acceleration record");
    if (damping_given && q_given) usage_fail("--damping and --q exclude each other: give the damping once");
    if (peak_given && all_given) usage_fail("--peak and --all exclude each other");
    if (all_given) opt.kind = peak_kind::all;
    if (!opt.out.empty() && !opt.output_dir.empty()) {
        usage_fail("-o and --output-dir exclude each other: -o names the file of a one-channel record");
    }
    if (opt.fmin > 0 && opt.fmax > 0 && opt.fmin > opt.fmax) {
        usage_fail("--fmin %g Hz is above --fmax %g Hz", opt.fmin, opt.fmax);
    }
    return opt;
}

// A progress line on standard error that rewrites itself, at a terminal only.
class progress_line {
public:
    explicit progress_line(bool shown) : shown_(shown) {}
    ~progress_line() { clear(); }
    void show(const std::string& text)
    {
        if (!shown_) return;
        std::fprintf(stderr, "\rquorvane-srs: %-60s", text.c_str());
        std::fflush(stderr);
        width_ = true;
    }
    void clear()
    {
        if (!shown_ || !width_) return;
        std::fprintf(stderr, "\r%76s\r", "");
        std::fflush(stderr);
        width_ = false;
    }

private:
    bool shown_;
    bool width_ = false;
};

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// True when writing `target` would replace the record.
bool is_the_record(const std::string& target, const std::string& record)
{
    return same_file(target.c_str(), record.c_str()) ||
           std::filesystem::path(target).lexically_normal() == std::filesystem::path(record).lexically_normal();
}

int run(int argc, char** argv)
{
    const options opt = parse_options(argc, argv);
    const bool at_terminal = stderr_is_terminal();

    // The record, read whole and checked before anything is computed.
    const auto t_start = clock_type::now();
    std::error_code ec;
    const auto record_size = std::filesystem::file_size(opt.record, ec);
    progress_line progress(at_terminal && !ec && record_size > (std::uintmax_t{1} << 24));
    progress.show("reading " + opt.record);
    record rec;
    std::string error;
    record_format format;
    format.sample_rate = opt.sample_rate;
    format.threads = opt.threads > 0 ? opt.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (!read_record(opt.record, format, rec, error)) {
        progress.clear();
        file_fail("%s", error.c_str());
    }
    progress.clear();
    const double t_read = seconds_since(t_start);
    const std::size_t nchan = rec.channels.size();
    const std::size_t nsamp = rec.channels[0].size();

    // The natural frequencies, within what the record describes.
    const double f_limit = response::max_natural_frequency(rec.fs);
    if (opt.fmax > 0 && opt.fmax > highest_natural_frequency(rec.fs)) {
        progress.clear();
        usage_fail("--fmax %g Hz is above what the record describes: sampled at %.6g Hz, it describes natural"
                   " frequencies up to %.6g Hz (fs/2.5)",
                   opt.fmax, rec.fs, f_limit);
    }
    const double fmax = opt.fmax > 0 ? opt.fmax : default_fmax(rec.fs);
    if (opt.fmin > fmax) {
        progress.clear();
        usage_fail("--fmin %g Hz is above the highest natural frequency, %.6g Hz: give --fmax up to %.6g Hz (fs/2.5"
                   " for the record's %.6g Hz)",
                   opt.fmin, fmax, f_limit, rec.fs);
    }
    const double fmin = opt.fmin > 0 ? opt.fmin : default_fmin(fmax);
    const std::vector<double> fn = natural_frequencies(fmin, fmax, opt.octave);
    if (fn.size() > max_natural_frequencies) {
        progress.clear();
        usage_fail("%g Hz to %g Hz at %d points per octave is more than %zu natural frequencies", fmin, fmax,
                   opt.octave, max_natural_frequencies);
    }

    // The free response after the record, in samples at the record's rate:
    // 1e10 (80 GB of samples, hours of work) is beyond any shock record.
    const double residual_s = opt.residual < 0 ? 1 / fn[0] : opt.residual;
    if (residual_s * rec.fs > 1e10) {
        progress.clear();
        usage_fail("the free response after the record, %g s, is %.3g samples at %.6g Hz, more than 1e10: give a"
                   " shorter --residual or a higher --fmin",
                   residual_s, residual_s * rec.fs, rec.fs);
    }

    // Where each channel goes: checked before the work.
    if (nchan > 1 && !opt.out.empty()) {
        progress.clear();
        usage_fail("-o names one file, but %s holds %zu channels: give --output-dir DIR (one file per channel)",
                   opt.record.c_str(), nchan);
    }
    std::vector<std::string> targets;  // file of each channel; empty = standard output
    if (nchan == 1 && opt.output_dir.empty()) {
        targets.push_back(opt.out);
    } else {
        const std::filesystem::path dir = opt.output_dir.empty() ? std::filesystem::path(".") : std::filesystem::path(opt.output_dir);
        if (!std::filesystem::is_directory(dir, ec)) {
            progress.clear();
            file_fail("%s: %s", dir.string().c_str(),
                      std::strerror(std::filesystem::exists(dir, ec) ? ENOTDIR : ENOENT));
        }
        for (const std::string& name : channel_file_names(rec.names)) {
            targets.push_back((opt.output_dir.empty() ? std::filesystem::path(name) : dir / name).string());
        }
    }
    for (const std::string& target : targets) {
        if (!target.empty() && is_the_record(target, opt.record)) {
            usage_fail("%s would overwrite the record", target.c_str());
        }
        if (!target.empty() && !opt.plot.empty() && (same_file(target.c_str(), opt.plot.c_str()) || target == opt.plot)) {
            usage_fail("--plot %s would overwrite the SRS file %s", opt.plot.c_str(), target.c_str());
        }
    }
    if (!opt.plot.empty() && is_the_record(opt.plot, opt.record)) {
        usage_fail("--plot %s would overwrite the record", opt.plot.c_str());
    }
    output::fault fault;
    for (const std::string& target : targets) {
        if (!target.empty() && !output::check_target(target, fault)) file_fail("%s", fault.text().c_str());
    }
    if (!opt.plot.empty() && !output::check_target(opt.plot, fault)) file_fail("%s", fault.text().c_str());

    // The response of the oscillators, channel by channel.
    const auto t_bank = clock_type::now();
    response::bank_options bank;
    bank.zeta = opt.zeta;
    bank.residual = opt.residual;
    bank.threads = opt.threads;
    std::vector<std::vector<response::peak_pair>> peaks(nchan);
    const bool long_work = static_cast<double>(nsamp) * static_cast<double>(fn.size()) > 2e8;
    progress_line work_progress(at_terminal && long_work);
    for (std::size_t c = 0; c < nchan; ++c) {
        std::vector<double>& x = rec.channels[c];
        if (opt.remove_mean) {
            double sum = 0;
            for (double v : x) sum += v;
            const double mean = sum / static_cast<double>(x.size());
            for (double& v : x) v -= mean;
        }
        work_progress.show("channel " + std::to_string(c + 1) + " of " + std::to_string(nchan) + ", " +
                           std::to_string(fn.size()) + " natural frequencies");
        peaks[c] = response::shock_response(x, rec.fs, fn, bank);
        for (std::size_t i = 0; i < fn.size(); ++i) {
            if (!(std::isfinite(peaks[c][i].pos) && std::isfinite(peaks[c][i].neg))) {
                work_progress.clear();
                file_fail("%s: the response at %g Hz exceeds the range of a double: the accelerations of channel"
                          " %zu are too large; nothing written",
                          opt.record.c_str(), fn[i], c + 1);
            }
        }
        std::vector<double>().swap(x);  // the channel's memory is free for the next
    }
    work_progress.clear();
    const double t_response = seconds_since(t_bank);

    // The files: each written under a temporary name, then all renamed.
    const auto t_write = clock_type::now();
    output::file_set files;
    std::vector<std::string> written;
    std::string to_stdout;
    for (std::size_t c = 0; c < nchan; ++c) {
        const std::string rows = srs_rows(fn, peaks[c], opt.kind);
        if (targets[c].empty()) {
            to_stdout = rows;
            continue;
        }
        if (!files.add(targets[c], rows, fault)) file_fail("%s", fault.text().c_str());
        written.push_back(targets[c]);
    }
    if (!opt.plot.empty()) {
        static const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                              "#9467bd", "#8c564b", "#e377c2", "#17becf"};
        char title[160];
        if (opt.q_shown > 0) {
            std::snprintf(title, sizeof title, "SRS of %s, Q = %.4g", std::filesystem::path(opt.record).filename().string().c_str(),
                          opt.q_shown);
        } else {
            std::snprintf(title, sizeof title, "SRS of %s, undamped", std::filesystem::path(opt.record).filename().string().c_str());
        }
        plot::plot_panel panel{title, "Natural frequency (Hz)", "Peak absolute acceleration", {}};
        for (std::size_t c = 0; c < nchan; ++c) {
            const std::string label = rec.names[c].empty() ? "channel " + std::to_string(c + 1) : rec.names[c];
            const std::string colour = colours[c % 8];
            std::vector<double> pos, neg, max;
            for (const auto& p : peaks[c]) {
                pos.push_back(p.pos);
                neg.push_back(p.neg);
                max.push_back(p.maximax());
            }
            if (opt.kind == peak_kind::positive) {
                panel.series.push_back({label + ", positive", fn, pos, colour, false, false, 1.8});
            } else if (opt.kind == peak_kind::negative) {
                panel.series.push_back({label + ", negative", fn, neg, colour, false, false, 1.8});
            } else {
                panel.series.push_back({label + ", maximax", fn, max, colour, false, false, 1.8});
                if (opt.kind == peak_kind::all && nchan == 1) {
                    panel.series.push_back({label + ", positive", fn, pos, "#2ca02c", true, false, 1.2});
                    panel.series.push_back({label + ", negative", fn, neg, "#ff7f0e", true, false, 1.2});
                }
            }
        }
        std::FILE* svg = files.open(opt.plot, fault);
        if (svg == nullptr) file_fail("%s", fault.text().c_str());
        plot::write_svg(svg, {panel});
        written.push_back(opt.plot);
    }
    if (!files.commit(fault)) file_fail("%s", fault.text().c_str());
    if (targets[0].empty()) {
        errno = 0;
        const bool ok = std::fwrite(to_stdout.data(), 1, to_stdout.size(), stdout) == to_stdout.size() &&
                        std::fflush(stdout) == 0 && !std::ferror(stdout);
        if (!ok) file_fail("standard output: %s", errno != 0 ? std::strerror(errno) : "write error");
    }
    for (const std::string& name : written) std::fprintf(stderr, "quorvane-srs: wrote %s\n", name.c_str());
    if (opt.timing) {
        std::fprintf(stderr,
                     "quorvane-srs: %zu samples x %zu channels at %.6g Hz, %zu natural frequencies:"
                     " reading %.3f s, response %.3f s, writing %.3f s\n",
                     nsamp, nchan, rec.fs, fn.size(), t_read, t_response, seconds_since(t_write));
    }
    return 0;
}

}  // namespace
}  // namespace qv::srs

int main(int argc, char** argv) { return qv::srs::run(argc, argv); }
