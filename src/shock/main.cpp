// quorvane-shock: a shock for the shaker, synthesised from an SRS. Its steps:
// the command line, the SRS file and its grid, the checks of every target
// before the work, the fit of the wavelets, the history as written, its SRS
// by the filter bank (as quorvane-srs would compute it from the file), the
// files, the report.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "console.h"
#include "response/response.h"
#include "shock/command_line.h"
#include "output/output.h"
#include "shock/fit.h"
#include "spectrum/srs_table.h"
#include "shock/report.h"
#include "shock/wavelet.h"

namespace qv::shock {
namespace {

// 500: the most natural frequencies of the fit, whose linear programme
// grows with their square (2 MB of tableau at 120 points, 30 MB at 500):
// a twelfth-octave grid of 40 octaves.
constexpr std::size_t max_natural_frequencies = 500;

// 1e8 samples: beyond any shaker shock.
constexpr double max_samples = 1e8;

// 256 bytes of memory a sample of the history: the fit's unit wavelets and
// their motion, the history's columns and the bank's records (194 bytes
// measured at 93 natural frequencies, 166 at 25), with a margin.
constexpr double bytes_per_sample = 256;

// 1e-250 G to 1e250 G: the accelerations whose history, velocity and
// displacement (down to a g / (2 pi f)^2 at the highest frequency) and
// the fit's sums stay normal numbers within the range of a double.
constexpr double min_accel = 1e-250, max_accel = 1e250;

// x rounded down to 3 significant digits: a largest value that fits, as a message gives it.
double down_to_3_digits(double x)
{
    if (!(x > 0) || !std::isfinite(x)) return x;
    const double unit = std::pow(10.0, std::floor(std::log10(x)) - 2);
    return std::floor(x / unit) * unit;
}

// True when the two names are one file (or the same path).
bool same_target(const std::string& a, const std::string& b)
{
    return output::same_target(a, b);
}

// The number in the fewest digits that give back its double.
void append_exact(std::string& text, double v)
{
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    text.append(buf, ec == std::errc() ? end : buf);
}

// The fit's code of the peak to minimise: 0 none, 1 acceleration, 2
// velocity, 3 displacement.
int minimise_code(minimise_kind k)
{
    return k == minimise_kind::acceleration ? 1 : k == minimise_kind::velocity ? 2 : k == minimise_kind::displacement ? 3 : 0;
}

// The SRS file read and checked, laid on the grid of the fit.
struct target_srs {
    std::vector<double> f_ref, a_ref;  // the file's points
    std::vector<double> fn, target;    // the grid and the SRS on it
};

target_srs read_target(const shock_options& opt)
{
    target_srs t;
    std::vector<double>& f_ref = t.f_ref;
    std::vector<double>& a_ref = t.a_ref;
    spectrum::srs_table read;
    std::string error;
    if (!spectrum::read_srs_table(opt.srs_file, read, error)) cli::file_fail("%s", error.c_str());
    // A frequency of 0, as quorvane reads it: 0.001 Hz.
    for (double& f : read.freq) f = f > 0 ? f : 0.001;
    f_ref = std::move(read.freq);
    a_ref = std::move(read.accel);
    // Faults of the file's content: exit status 1, with the file and line,
    // in the words of quorvane-profile.
    const char* srs_name = opt.srs_file.c_str();
    for (std::size_t i = 0; i < f_ref.size(); ++i) {
        const long line = read.line[i];
        if (!(a_ref[i] > 0)) cli::file_fail("%s:%ld: the acceleration %g G is not above 0", srs_name, line, a_ref[i]);
        if (a_ref[i] < min_accel || a_ref[i] > max_accel) {
            cli::file_fail("%s:%ld: the acceleration %.4g G is outside 1e-250 G to 1e250 G, beyond what the history and"
                           " its motion hold in double precision: give accelerations within that range",
                           srs_name, line, a_ref[i]);
        }
        if (f_ref[i] > highest_frequency) {
            cli::file_fail("%s:%ld: the frequency %.4g Hz is above 1e300 Hz, beyond what the history's sines hold in"
                           " double precision: give the SRS in a unit of frequency that brings it below",
                           srs_name, line, f_ref[i]);
        }
        if (i > 0 && !(f_ref[i] > f_ref[i - 1])) {
            cli::file_fail("%s:%ld: the frequency %g Hz is not above the one before, %g Hz", srs_name, line, f_ref[i],
                           f_ref[i - 1]);
        }
    }
    if (f_ref.size() < 2) {
        cli::file_fail("%s: %s; an SRS needs two points at least", srs_name, f_ref.empty() ? "no point" : "one point");
    }
    t.fn = shock_grid(f_ref.front(), f_ref.back(), opt.octave, max_natural_frequencies);
    if (t.fn.size() > max_natural_frequencies || !std::isfinite(t.fn.back())) {
        // The span is the file's, the density the option's.
        if (opt.octave_given) {
            cli::usage_fail("--octave %d over %s's %g Hz to %g Hz is more than the %zu natural frequencies that the fit"
                            " takes: give a smaller --octave",
                            opt.octave, srs_name, f_ref.front(), f_ref.back(), max_natural_frequencies);
        }
        cli::file_fail("%s: %g Hz to %g Hz at %d points per octave is more than the %zu natural frequencies that the"
                       " fit takes: give a narrower SRS or a smaller --octave",
                       srs_name, f_ref.front(), f_ref.back(), opt.octave, max_natural_frequencies);
    }
    t.target = target_on_grid(t.fn, f_ref, a_ref);
    return t;
}

// The wavelets' layout for the sample rate `fs`: the span checked against
// the lowest natural frequency and the number of samples.
layout_options plan_layout(const shock_options& opt, const std::vector<double>& fn, double fs)
{
    if (fn.back() > response::max_natural_frequency(fs) * (1 + response::rate_slack)) {
        cli::usage_fail("the grid reaches %.6g Hz, too wide for the sample rate %.6g Hz: a history sampled at fs holds"
                        " natural frequencies up to fs/2.5 (%.6g Hz); give --sample-rate %.6g or more",
                        fn.back(), fs, response::max_natural_frequency(fs), 2.5 * fn.back());
    }
    layout_options layout;
    layout.seed = opt.seed;
    layout.n_cap = default_cap(opt.zeta);
    if (opt.duration > 0) {
        layout.span = opt.duration;
        if (odd_half_cycles(fn[0], opt.duration) < 3) {
            cli::usage_fail("--duration %g s is too short for the lowest natural frequency %g Hz: its wavelet"
                            " needs at least 3 half-cycles, %.6g s",
                            opt.duration, fn[0], 1.5 / fn[0]);
        }
    } else {
        layout.n_low = opt.half_cycles;
    }
    // The samples against what the machine holds, before the work: the
    // largest duration (or count of half-cycles) that fits.
    const double span = opt.duration > 0 ? opt.duration : opt.half_cycles / (2 * fn[0]);
    const double memory = static_cast<double>(usable_memory());
    const double most = memory > 0 ? std::min(max_samples, memory / bytes_per_sample) : max_samples;
    if (!(span * fs <= most)) {
        const double samples = span * fs;
        char needed[96];
        if (std::isfinite(samples)) {
            std::snprintf(needed, sizeof needed, "%.3g samples, %s of memory", samples,
                          cli::bytes_text(samples * bytes_per_sample).c_str());
        } else {
            std::snprintf(needed, sizeof needed, "more than 1e308 samples");
        }
        char held[96];
        if (most < max_samples) {
            std::snprintf(held, sizeof held, "more than the %s this process may use", cli::bytes_text(memory).c_str());
        } else {
            std::snprintf(held, sizeof held, "more than the 1e8 samples the fit takes");
        }
        const double longest = down_to_3_digits(most / fs);
        const char* rate = opt.sample_rate > 0 ? ", or a lower --sample-rate" : "";
        if (opt.duration > 0) {
            cli::usage_fail("--duration %g s at %.6g samples a second is %s, %s: give --duration %g or less%s",
                            opt.duration, fs, needed, held, longest, rate);
        }
        const int fewest = odd_half_cycles(fn[0], longest);
        if (opt.sample_rate > 0 && (!opt.half_cycles_given || fewest < 3)) {
            cli::usage_fail("--sample-rate %g Hz over the shock of %.6g s (%d half-cycles at %g Hz) is %s, %s: give"
                            " --sample-rate %g or less",
                            fs, span, opt.half_cycles, fn[0], needed, held, down_to_3_digits(most / span));
        }
        if (fewest >= 3) {
            cli::usage_fail("%d half-cycles at %g Hz, %.6g s at %.6g samples a second, is %s, %s: give --half-cycles"
                            " %d or fewer%s",
                            opt.half_cycles, fn[0], span, fs, needed, held, fewest, rate);
        }
        cli::file_fail("%s: 3 half-cycles at its lowest frequency %g Hz, sampled at %.6g Hz for its highest, are %s,"
                       " %s: give an SRS whose frequencies span less",
                       opt.srs_file.c_str(), fn[0], fs, needed, held);
    }
    return layout;
}

// Every output checked before the work: not the SRS file, not named twice,
// writable. The names, in the order of the report.
std::vector<std::string> check_outputs(const shock_options& opt)
{
    std::vector<std::string> outputs;
    for (const std::string* name : {&opt.out, &opt.srs_out, &opt.plot}) {
        if (name->empty()) continue;
        if (same_target(*name, opt.srs_file)) cli::usage_fail("%s would overwrite the SRS file", name->c_str());
        for (const std::string& other : outputs) {
            if (same_target(*name, other)) cli::usage_fail("%s is named twice as an output", name->c_str());
        }
        output::fault fault;
        if (!output::check_target(*name, fault)) cli::file_fail("%s", fault.text().c_str());
        outputs.push_back(*name);
    }
    return outputs;
}

// The free or constrained fit of the wavelets' amplitudes.
fit_result fit_shock(const shock_options& opt, const std::vector<double>& fn, const std::vector<double>& target,
                     const layout_options& layout, double fs, parallel::pool& pool)
{
    synthesis_options syn;
    syn.layout = layout;
    syn.fit.zeta = opt.zeta;
    syn.fit.fs = fs;
    syn.fit.pool = &pool;
    syn.fit.limits = {opt.max_displacement, opt.max_velocity, opt.max_acceleration};
    syn.fit.minimise = minimise_code(opt.minimise);
    syn.fit.band_db = opt.band_db;
    return synthesise(fn, target, syn);
}

// The history as written: times and accelerations in the digits that give
// back their doubles, so that the file holds these very samples.
history make_history(const fit_result& fit, double fs)
{
    const std::size_t n = history_length(fit.ws, fs);
    history h;
    h.t.resize(n);
    h.a.resize(n);
    h.v.resize(n);
    h.d.resize(n);
    for (std::size_t i = 0; i < n; ++i) h.t[i] = static_cast<double>(i) / fs;
    sample_history(fit.ws, fs, n, h.a, h.v, h.d);
    // The sample rate as quorvane-srs takes it from the time column: the
    // steps over the span.
    h.fs = static_cast<double>(n - 1) / (h.t[n - 1] - h.t[0]);
    return h;
}

// The SRS of the history as written, by the filter bank; a result beyond the
// range of a double is refused before any file.
std::vector<double> history_srs_checked(const shock_options& opt, const history& h, const std::vector<double>& fn,
                                        parallel::pool& pool)
{
    const char* srs_name = opt.srs_file.c_str();
    const std::vector<double> srs = history_srs(h.a, h.fs, fn, opt.zeta, &pool);
    bool finite = true;
    for (const std::vector<double>* column : {&std::as_const(h.a), &std::as_const(h.v), &std::as_const(h.d), &srs}) {
        for (double value : *column) finite = finite && std::isfinite(value);
    }
    for (double value : srs) finite = finite && value > 0;
    if (!finite) {
        cli::file_fail("%s: the history of this SRS leaves the range of a double; nothing written: give smaller"
                       " accelerations",
                       srs_name);
    }
    return srs;
}

// The history, the achieved SRS and the plot, all or none.
void write_files(const shock_options& opt, const history& h, const std::vector<double>& fn,
                 const std::vector<double>& target, const std::vector<double>& srs)
{
    const std::size_t n = h.t.size();
    output::file_set files;
    output::fault fault;
    if (!opt.out.empty()) {
        std::string text;
        text.reserve(n * (opt.motion ? 96 : 48));
        for (std::size_t i = 0; i < n; ++i) {
            append_exact(text, h.t[i]);
            text += ' ';
            append_exact(text, h.a[i]);
            if (opt.motion) {
                text += ' ';
                append_exact(text, h.v[i]);
                text += ' ';
                append_exact(text, h.d[i]);
            }
            text += '\n';
        }
        if (!files.add(opt.out, text, fault)) cli::file_fail("%s", fault.text().c_str());
    }
    if (!opt.srs_out.empty()) {
        std::string text;
        for (std::size_t i = 0; i < fn.size(); ++i) {
            append_exact(text, fn[i]);
            char row[40];
            std::snprintf(row, sizeof row, " %.7g\n", srs[i]);
            text += row;
        }
        if (!files.add(opt.srs_out, text, fault)) cli::file_fail("%s", fault.text().c_str());
    }
    if (!opt.plot.empty()) {
        std::FILE* svg = files.open(opt.plot, fault);
        if (svg == nullptr) cli::file_fail("%s", fault.text().c_str());
        write_plot(svg, h, fn, target, srs, opt.q_shown);
    }
    if (!files.commit(fault)) cli::file_fail("%s", fault.text().c_str());

}

int run(int argc, char** argv)
{
    const shock_options opt = parse_command_line(argc, argv);
    const target_srs t = read_target(opt);
    const std::vector<double>& fn = t.fn;
    const double fs = opt.sample_rate > 0 ? opt.sample_rate : 20 * fn.back();
    const layout_options layout = plan_layout(opt, fn, fs);
    const std::vector<std::string> outputs = check_outputs(opt);

    // One pool for every filter-bank call of the run.
    parallel::pool pool(cli::worker_threads(opt.threads));
    const fit_result fit = fit_shock(opt, fn, t.target, layout, fs, pool);
    const history h = make_history(fit, fs);
    const std::vector<double> srs = history_srs_checked(opt, h, fn, pool);
    shock_report rep = make_report(h, fn, t.target, srs, opt.octave, opt.zeta, &pool, t.f_ref, t.a_ref);
    rep.fit_steps = fit.steps;
    const std::vector<limit_status> limits =
        check_limits(h, opt.max_displacement, opt.max_velocity, opt.max_acceleration);

    // A limit missed: a warning, or under --strict an error before any file.
    const bool constrained = !limits.empty() || opt.minimise != minimise_kind::none;
    std::string shortfall;
    for (const limit_status& l : limits) {
        if (l.peak <= l.limit) continue;
        shortfall = describe_shortfall(l, rep.worst_db, opt.band_db, opt.half_cycles > 0 ? opt.half_cycles : ws_low(fit.ws),
                                       minimise_code(opt.minimise), opt.duration);
        break;
    }
    if (!shortfall.empty() && opt.strict) cli::file_fail("%s; nothing written (--strict)", shortfall.c_str());

    write_files(opt, h, fn, t.target, srs);
    print_report(rep, opt.srs_file, fn, opt.q_shown, fs, fit.ws, outputs, limits, constrained ? opt.band_db : 0);
    if (!shortfall.empty()) cli::message("warning: %s", shortfall.c_str());
    output::fault fault;
    if (!output::flush_standard_output(fault)) cli::file_fail("%s", fault.text().c_str());
    return 0;
}

}  // namespace
}  // namespace qv::shock

int main(int argc, char** argv)
{
    qv::output::guard_results();
    return qv::cli::run_tool(qv::shock::run, argc, argv,
                             "give fewer --threads, a shorter --duration, fewer --half-cycles or a lower"
                             " --sample-rate");
}
