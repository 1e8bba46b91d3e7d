// quorvane-srs: the shock response spectrum of a measured acceleration record,
// written as an SRS file that quorvane reads as it stands.
//
// The SRS is the largest absolute acceleration of a base-excited
// single-degree-of-freedom oscillator at each natural frequency, over the
// record and the free response after it. The oscillators are the filter bank
// of the response room (ramp-invariant recursion, exact for an input linear
// between samples, run fast enough that the peak between samples is within
// 0.5 %). Command-line conventions: options, then the record (- for standard
// input); the SRS on standard output or in files, messages on standard error;
// exit status 0 done, 1 a file missing, malformed or not writable, 2 a usage
// error.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "console.h"
#include "oscillator/oscillator.h"
#include "output/output.h"
#include "plot/svg.h"
#include "response/response.h"
#include "srs/output.h"
#include "srs/record.h"
#include "whole_file/whole_file.h"

namespace qv::srs {
namespace {

constexpr cli::tool tool{
    "quorvane-srs",
    "Usage: quorvane-srs [options] RECORD\n"
    "Computes the shock response spectrum (SRS) of the acceleration record in the\n"
    "text file RECORD: the peak absolute acceleration of a base-excited oscillator\n"
    "at each natural frequency, over the record and the free response after it.\n"
    "Writes rows of natural frequency (Hz) and peak (the record's unit) that\n"
    "quorvane reads as they stand.\n"
    "\n"
    "Options:\n",
    "\n"
    "RECORD: a time column (s) and one or more acceleration columns, separated by\n"
    "blanks, tabs or commas, or by semicolons with the comma as decimal mark; an\n"
    "optional header line names the channels; lines beginning with # are\n"
    "comments. The sampling must be uniform (each time step within 10 % of the\n"
    "median step). A RECORD of - is read from standard input.\n"
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable,\n"
    "2 a usage error.\n",
    21};

// The command line after parsing. Values outside the valid range mean "not given": 0 for the
// frequencies, below 0 for the residual. The defaults of --fmin, --fmax and the residual depend on
// the record's sampling rate, so they are filled in after the record is read and not here.
struct options {
    cli::damping_value damping{damping_from_q(10), nullptr, ""};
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
    std::string record;           // "-" = standard input

    // Q for the plot's title; 0 for an undamped run.
    double q_shown() const { return damping.ratio > 0 ? q_from_damping(damping.ratio) : 0; }
};

// Every option, once: its help, its default and the check of its value.
void declare(cli::command& cmd, options& opt, int& peak, bool& all)
{
    using cli::damping_range;
    cli::q_option(cmd, "amplification factor Q of the oscillators, above 0.5 up to\n1000 (default 10)", opt.damping,
                  damping_range::oscillating);
    cli::damping_option(cmd, "damping ratio R = 1/(2 Q) instead, from 0.0005 to below 1,\nor 0: undamped",
                        opt.damping, damping_range::oscillating);
    cmd.whole("--octave", "N", "N natural frequencies per octave (default 12: quorvane's grid)", opt.octave, 1, 96);
    cli::frequency_option(cmd, "--fmin", "F",
                          "lowest natural frequency in Hz (default 10, or four\noctaves below the highest where"
                          " that is lower)",
                          opt.fmin);
    cli::frequency_option(cmd, "--fmax", "F",
                          "highest natural frequency in Hz, at most fs/2.5 for a\nrecord sampled at fs (default"
                          " 10240 or fs/2.5, the lower)",
                          opt.fmax);
    cmd.choice("--peak", "KIND", "positive, negative or maximax (default maximax)", {"positive", "negative", "maximax"},
               peak);
    cmd.flag("--all", "the three peaks as columns: positive, negative, maximax", all);
    cmd.value("--residual", "R",
              "free response after the record: auto (default: at least\none period of the lowest natural"
              " frequency), 0 (the\nrecord alone) or a length in seconds",
              [&opt](const std::string& text) {
                  char* stop = nullptr;
                  const double r = text == "auto" ? -1 : std::strtod(text.c_str(), &stop);
                  if (text != "auto" && (text.empty() || *stop != '\0' || !std::isfinite(r) || !(r >= 0))) {
                      cli::usage_fail("--residual needs auto, 0 or a length in seconds, not \"%s\"", text.c_str());
                  }
                  opt.residual = r;
              });
    cmd.flag("--remove-mean", "subtract the mean of each channel first", opt.remove_mean);
    cli::frequency_option(cmd, "--sample-rate", "FS", "RECORD is one column of accelerations sampled at FS Hz",
                          opt.sample_rate);
    cli::output_option(cmd, "write the SRS to FILE (one channel; default or - standard output)", opt.out);
    cmd.text("--output-dir", "DIR",
             "write one file NAME_srs.txt per channel into DIR, NAME from\nthe header or the channel's number (a"
             " record of several\nchannels: default the current folder)",
             opt.output_dir, "a folder");
    cli::plot_option(cmd, "also draw the SRS curves on log-log axes", opt.plot);
    cli::threads_option(cmd, "worker threads (default: one per processor core)", opt.threads);
    cmd.flag("--timing", "print the time of each step on standard error", opt.timing);
    cmd.help_and_version();
    cmd.operand("record", opt.record);
}

options parse_options(int argc, char** argv)
{
    options opt;
    // Index into the --peak choices: 0 positive, 1 negative, 2 maximax. Starting at 2 makes
    // maximax the default when the option is absent.
    int peak = 2;
    bool all = false;
    cli::command cmd(tool);
    // The declarations keep references to opt, peak and all, so these must stay alive and in place
    // until parse has returned.
    declare(cmd, opt, peak, all);
    cmd.parse(argc, argv);
    if (!cmd.has_operand()) {
        cli::usage_fail("no record given: name the file of the acceleration record");
    }
    // Checks between options wait until the whole line is parsed, so the order in which the user
    // gives them does not matter. Limits that depend on the record come later, in plan_frequencies
    // and plan_targets.
    cli::check_damping(cmd, opt.damping, cli::damping_range::oscillating);
    cli::exclusive(cmd, "--peak", "--all");
    // --all wins over the index in peak, which still holds its default 2 in that case because
    // --peak and --all exclude each other.
    opt.kind = all ? peak_kind::all : peak == 0 ? peak_kind::positive : peak == 1 ? peak_kind::negative : peak_kind::maximax;
    cli::exclusive(cmd, "-o", "--output-dir", "-o names the file of a one-channel record");
    cli::check_frequencies("--fmin", opt.fmin, "--fmax", opt.fmax);
    return opt;
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The record as the messages name it.
std::string record_name(const std::string& record)
{
    return cli::is_standard_stream(record) ? cli::standard_input : record;
}

// True when writing `target` would replace the record.
bool is_the_record(const std::string& target, const std::string& record)
{
    if (cli::is_standard_stream(record)) return false;
    return output::same_target(target, record);
}

// The whole of standard input, in binary mode; false with `error` set when it cannot be read.
bool read_standard_input(std::string& text, std::string& error)
{
    binary_stdin();
    if (!read_all(stdin, text)) {
        error = std::string(cli::standard_input) + ": " + (errno != 0 ? std::strerror(errno) : "read error");
        return false;
    }
    return true;
}

// The record, read whole and checked before anything is computed.
record read_input(const options& opt, parallel::pool& pool)
{
    record rec;
    std::string error;
    record_format format;
    format.sample_rate = opt.sample_rate;
    format.pool = &pool;
    if (cli::is_standard_stream(opt.record)) {
        std::string text;
        if (!read_standard_input(text, error) || !parse_record(text, cli::standard_input, format, rec, error)) {
            cli::file_fail("%s", error.c_str());
        }
        return rec;
    }
    std::error_code ec;
    const auto record_size = std::filesystem::file_size(opt.record, ec);
    // The samples take about as many bytes as their text (8 bytes for a value
    // of 4 to 12 characters): a record larger than the memory this process
    // may use is refused before it is read.
    const unsigned long long memory = usable_memory();
    if (!ec && memory > 0 && record_size > memory) {
        const std::string most = cli::bytes_text(static_cast<double>(memory));
        cli::file_fail("%s: the record is %s, and its samples take about as much memory; this process may use %s:"
                       " give a record of at most %s (split it, or give it fewer channels)",
                       opt.record.c_str(), cli::bytes_text(static_cast<double>(record_size)).c_str(), most.c_str(),
                       most.c_str());
    }
    cli::progress_line progress("reading " + opt.record);
    if (!ec && record_size > (std::uintmax_t{1} << 24)) progress.status();
    const bool ok = read_record(opt.record, format, rec, error);
    progress.clear();
    if (!ok) cli::file_fail("%s", error.c_str());
    return rec;
}

// A count as a message gives it: "1e+12", or "more than 1e308".
std::string count_text(double n)
{
    char text[32];
    std::snprintf(text, sizeof text, std::isfinite(n) ? "%.3g" : "more than 1e308", n);
    return text;
}

// The natural frequencies, within what the record describes, and the length
// of the free response after the record.
std::vector<double> plan_frequencies(const options& opt, const record& rec)
{
    const double f_limit = response::max_natural_frequency(rec.fs);
    if (opt.fmax > 0 && opt.fmax > highest_natural_frequency(rec.fs)) {
        cli::usage_fail("--fmax %g Hz is above what the record describes: sampled at %.6g Hz, it describes natural"
                        " frequencies up to %.6g Hz (fs/2.5): give --fmax %.6g or lower",
                        opt.fmax, rec.fs, f_limit, f_limit);
    }
    const double fmax = opt.fmax > 0 ? opt.fmax : default_fmax(rec.fs);
    if (opt.fmin > fmax) {
        cli::usage_fail("--fmin %g Hz is above the highest natural frequency, %.6g Hz: give --fmax up to %.6g Hz"
                        " (fs/2.5 for the record's %.6g Hz)",
                        opt.fmin, fmax, f_limit, rec.fs);
    }
    const double fmin = opt.fmin > 0 ? opt.fmin : default_fmin(fmax);
    const std::vector<double> fn = natural_frequencies(fmin, fmax, opt.octave);
    if (fn.size() > max_natural_frequencies) {
        cli::usage_fail("%g Hz to %g Hz at %d points per octave is more than %zu natural frequencies: give a narrower"
                        " --fmin to --fmax or a smaller --octave",
                        fmin, fmax, opt.octave, max_natural_frequencies);
    }
    // The free response after the record, in samples at the record's rate:
    // 1e10 (80 GB of samples, hours of work) is beyond any shock record.
    // Each fault named by its cause: the option given, else the record's
    // sample rate (file content).
    const double period = 1 / fn[0];
    const double residual_s = opt.residual < 0 ? period : opt.residual;
    const double samples = residual_s * rec.fs;
    if (opt.residual >= 0) {
        if (!(samples <= 1e10)) {
            cli::usage_fail("--residual %g s is %s samples at the record's %.6g Hz, more than 1e10: give a shorter"
                            " --residual",
                            opt.residual, count_text(samples).c_str(), rec.fs);
        }
    } else if (!std::isfinite(period) || !(samples <= 1e10)) {
        char what[96];
        if (std::isfinite(period)) {
            std::snprintf(what, sizeof what, "%s samples, more than 1e10", count_text(samples).c_str());
        } else {
            std::snprintf(what, sizeof what, "beyond the range of a double");
        }
        if (opt.fmin > 0) {
            cli::usage_fail("--fmin %.4g Hz: the free response after the record, one period of it, is %s at the"
                            " record's %.6g Hz: give a higher --fmin, or --residual 0",
                            opt.fmin, what, rec.fs);
        }
        if (opt.sample_rate > 0) {
            cli::usage_fail("--sample-rate %g Hz: the free response after the record, one period of the lowest natural"
                            " frequency %g Hz, is %s: give a higher --sample-rate",
                            opt.sample_rate, fn[0], what);
        }
        cli::file_fail("%s:%ld: the time column steps by %.3g s (%.6g Hz): the free response after the record, one"
                       " period of the lowest natural frequency %g Hz, is %s: give the times in seconds, a higher"
                       " --fmin, or --residual 0",
                       record_name(opt.record).c_str(), rec.step_line, 1 / rec.fs, rec.fs, fn[0], what);
    }
    return fn;
}

// The file of each channel (empty: standard output), checked before the work.
std::vector<std::string> plan_targets(const options& opt, const record& rec)
{
    const std::size_t nchan = rec.channels.size();
    const std::string out = cli::is_standard_stream(opt.out) ? "" : opt.out;
    if (nchan > 1 && !opt.out.empty()) {
        cli::usage_fail("-o names one file, but %s holds %zu channels: give --output-dir DIR (one file per channel)",
                        record_name(opt.record).c_str(), nchan);
    }
    std::vector<std::string> targets;
    if (nchan == 1 && opt.output_dir.empty()) {
        targets.push_back(out);
    } else {
        std::error_code ec;
        const std::filesystem::path dir = opt.output_dir.empty() ? std::filesystem::path(".") : std::filesystem::path(opt.output_dir);
        if (!std::filesystem::is_directory(dir, ec)) {
            cli::file_fail("%s: %s", dir.string().c_str(),
                           std::strerror(std::filesystem::exists(dir, ec) ? ENOTDIR : ENOENT));
        }
        for (const std::string& name : channel_file_names(rec.names)) {
            targets.push_back((opt.output_dir.empty() ? std::filesystem::path(name) : dir / name).string());
        }
    }
    for (const std::string& target : targets) {
        if (!target.empty() && is_the_record(target, opt.record)) {
            cli::usage_fail("%s would overwrite the record", target.c_str());
        }
    }
    if (!opt.plot.empty() && is_the_record(opt.plot, opt.record)) {
        cli::usage_fail("--plot %s would overwrite the record", opt.plot.c_str());
    }
    std::vector<std::string> outputs = targets;
    outputs.push_back(opt.plot);
    std::size_t first = 0, second = 0;
    if (output::find_same_targets(outputs, first, second)) {
        if (second == targets.size()) {
            cli::usage_fail("--plot %s would overwrite the SRS file %s", opt.plot.c_str(), targets[first].c_str());
        }
        cli::usage_fail("%s and %s are one file: give each output a file of its own", targets[first].c_str(),
                        targets[second].c_str());
    }
    output::fault fault;
    for (const std::string& target : targets) {
        if (!target.empty() && !output::check_target(target, fault)) cli::file_fail("%s", fault.text().c_str());
    }
    if (!opt.plot.empty() && !output::check_target(opt.plot, fault)) cli::file_fail("%s", fault.text().c_str());
    return targets;
}

// The peaks of the response of the oscillators, every channel at once (the
// threads shared among them); the samples are freed once the peaks are known.
std::vector<std::vector<response::peak_pair>> compute_peaks(const options& opt, record& rec,
                                                            const std::vector<double>& fn, parallel::pool& pool)
{
    const std::size_t nchan = rec.channels.size();
    response::bank_options bank;
    bank.zeta = opt.damping.ratio;
    bank.residual = opt.residual;
    bank.pool = &pool;
    // The maximax alone is tracked as one magnitude, the same peaks as the
    // largest of the two signs.
    if (opt.kind == peak_kind::maximax) bank.track = response::peak_track::maximax;
    // A channel whose largest value is not 0 but below 1e-250: its response
    // would fall among the subnormal numbers, whose precision runs out (the
    // SRS of 1e-320 G would come out 0).
    for (std::size_t c = 0; c < nchan; ++c) {
        double largest = 0;
        for (double v : rec.channels[c]) largest = std::max(largest, std::fabs(v));
        if (largest > 0 && largest < 1e-250) {
            cli::file_fail("%s: the accelerations of channel %zu are at most %.4g in magnitude, below 1e-250: their"
                           " response would lose its precision; give them in a smaller unit",
                           record_name(opt.record).c_str(), c + 1, largest);
        }
    }
    std::vector<std::span<const double>> channels;
    for (column& x : rec.channels) {
        if (opt.remove_mean) {
            double sum = 0;
            for (double v : x) sum += v;
            const double mean = sum / static_cast<double>(x.size());
            for (double& v : x) v -= mean;
        }
        channels.emplace_back(x);
    }
    const bool long_work = static_cast<double>(rec.channels[0].size()) * static_cast<double>(fn.size()) *
                               static_cast<double>(nchan) > 2e8;
    cli::progress_line work_progress(std::to_string(nchan) + (nchan == 1 ? " channel, " : " channels, ") +
                                     std::to_string(fn.size()) + " natural frequencies");
    if (long_work) work_progress.status();
    std::vector<std::vector<response::peak_pair>> peaks = response::shock_responses(channels, rec.fs, fn, bank);
    work_progress.clear();
    for (std::size_t c = 0; c < nchan; ++c) {
        for (std::size_t i = 0; i < fn.size(); ++i) {
            if (!(std::isfinite(peaks[c][i].pos) && std::isfinite(peaks[c][i].neg))) {
                cli::file_fail("%s: the response at %g Hz exceeds the range of a double: the accelerations of channel"
                               " %zu are too large; nothing written: scale them down",
                               record_name(opt.record).c_str(), fn[i], c + 1);
            }
        }
    }
    for (column& x : rec.channels) column().swap(x);
    return peaks;
}

// The plot of the SRS curves: one panel, a curve per channel (and per peak kind with --all).
plot::plot_panel srs_panel(const options& opt, const record& rec, const std::vector<double>& fn,
                           const std::vector<std::vector<response::peak_pair>>& peaks)
{
    // Eight colours used in turn: channel 9 gets the colour of channel 1 again.
    static const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                          "#9467bd", "#8c564b", "#e377c2", "#17becf"};
    const std::string source = cli::is_standard_stream(opt.record)
                                   ? std::string(cli::standard_input)
                                   : std::filesystem::path(opt.record).filename().string();
    // snprintf cuts a long file name to fit, so the title holds at most 159 bytes.
    char title[160];
    if (opt.q_shown() > 0) {
        std::snprintf(title, sizeof title, "SRS of %s, Q = %.4g", source.c_str(), opt.q_shown());
    } else {
        std::snprintf(title, sizeof title, "SRS of %s, undamped", source.c_str());
    }
    plot::plot_panel panel{title, "Natural frequency (Hz)", "Peak absolute acceleration", {}};
    const std::size_t nchan = peaks.size();
    for (std::size_t c = 0; c < nchan; ++c) {
        // The fallback counts from 1, as the message for too large accelerations does.
        const std::string label = rec.names[c].empty() ? "channel " + std::to_string(c + 1) : rec.names[c];
        const std::string colour = colours[c % 8];
        // The bank gives its peaks in pairs, while a series wants one array of values per curve,
        // parallel to fn.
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
            // Reached for both maximax and --all. The two signed curves are added for a
            // one-channel record alone; with several channels --all still writes its three
            // columns, but the plot keeps to one curve per channel. Their colours are the third
            // and fourth of the palette, free here because the single channel uses the first.
            panel.series.push_back({label + ", maximax", fn, max, colour, false, false, 1.8});
            if (opt.kind == peak_kind::all && nchan == 1) {
                panel.series.push_back({label + ", positive", fn, pos, "#2ca02c", true, false, 1.2});
                panel.series.push_back({label + ", negative", fn, neg, "#ff7f0e", true, false, 1.2});
            }
        }
    }
    return panel;
}

// The files: each written under a temporary name, then all renamed; the SRS
// of a channel without a file on standard output. Returns the files written.
std::vector<std::string> write_results(const options& opt, const record& rec, const std::vector<double>& fn,
                                       const std::vector<std::vector<response::peak_pair>>& peaks,
                                       const std::vector<std::string>& targets)
{
    output::file_set files;
    output::fault fault;
    std::vector<std::string> written;
    std::string to_stdout;
    for (std::size_t c = 0; c < peaks.size(); ++c) {
        const std::string rows = srs_rows(fn, peaks[c], opt.kind);
        if (targets[c].empty()) {
            to_stdout = rows;
            continue;
        }
        if (!files.add(targets[c], rows, fault)) cli::file_fail("%s", fault.text().c_str());
        written.push_back(targets[c]);
    }
    if (!opt.plot.empty()) {
        std::FILE* svg = files.open(opt.plot, fault);
        if (svg == nullptr) cli::file_fail("%s", fault.text().c_str());
        plot::write_svg(svg, {srs_panel(opt, rec, fn, peaks)});
        written.push_back(opt.plot);
    }
    if (!files.commit(fault)) cli::file_fail("%s", fault.text().c_str());
    if (targets[0].empty()) {
        std::fwrite(to_stdout.data(), 1, to_stdout.size(), stdout);
        if (!output::flush_standard_output(fault)) cli::file_fail("%s", fault.text().c_str());
    }
    return written;
}

int run(int argc, char** argv)
{
    const options opt = parse_options(argc, argv);

    const auto t_start = clock_type::now();
    // One pool for the reading and the filter bank.
    parallel::pool pool(cli::worker_threads(opt.threads));
    record rec = read_input(opt, pool);
    const double t_read = seconds_since(t_start);
    const std::size_t nchan = rec.channels.size(), nsamp = rec.channels[0].size();
    const std::vector<double> fn = plan_frequencies(opt, rec);
    const std::vector<std::string> targets = plan_targets(opt, rec);

    const auto t_bank = clock_type::now();
    const auto peaks = compute_peaks(opt, rec, fn, pool);
    const double t_response = seconds_since(t_bank);

    const auto t_write = clock_type::now();
    for (const std::string& name : write_results(opt, rec, fn, peaks, targets)) {
        cli::message("wrote %s", name.c_str());
    }
    if (opt.timing) {
        cli::message("%zu samples x %zu channels at %.6g Hz, %zu natural frequencies:"
                     " reading %.3f s, response %.3f s, writing %.3f s",
                     nsamp, nchan, rec.fs, fn.size(), t_read, t_response, seconds_since(t_write));
    }
    return 0;
}

}  // namespace
}  // namespace qv::srs

int main(int argc, char** argv)
{
    qv::output::guard_results();
    return qv::cli::run_tool(qv::srs::run, argc, argv,
                             "give fewer --threads, a shorter record, fewer channels or fewer natural frequencies"
                             " (--fmin, --fmax, --octave)");
}
