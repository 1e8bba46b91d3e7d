// quorvane-profile: the breakpoint profile of least overall GRMS whose random
// test reaches the SRS with a stated probability at every natural frequency.
// The steps: read the command line and the SRS, lay the grid, check the
// targets, set the requirement, bound, search, predict, print, write.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <new>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "breakpoint_psd/breakpoint_psd.h"
#include "cli/cli.h"
#include "console.h"
#include "envelope/envelope.h"
#include "octave_grid/octave_grid.h"
#include "oscillator/oscillator.h"
#include "output/output.h"
#include "plot/svg.h"
#include "profile/problem.h"
#include "profile/tool_io.h"
#include "simulate/simulate.h"
#include "synthesis/synthesis.h"
#include "synthesis/vrs.h"


namespace qv::profile {
namespace {

// 1e-4: the rounding of an srs.int frequency (5 significant digits) and more:
// a band end this close outside the SRS is still within it.
constexpr double grid_slack = 1e-4;

// 0.028468... = 1 - 2^(-1/24): a grid point within half a twelfth-octave step
// below the SRS's last frequency gives way to that frequency, so that the last
// step of the natural frequencies is from half a step to one and a half.
const double last_step_slack = 1 - std::pow(2.0, -1.0 / 24);

// The three-sigma PSD that quorvane synthesises from the SRS, on its grid,
// and its covering envelope of at most K breakpoints, as quorvane-report
// draws it: what a test of the three-sigma method would run.
struct synthesised_psd {
    std::vector<double> freq, level;
    double grms = 0;
    breakpoint_psd cover;
    double cover_grms = 0;
};
synthesised_psd three_sigma_psd(const srs_table& t, double dam, int breakpoints)
{
    synthesised_psd out;
    // quorvane's grid, one point past the SRS's last frequency, and its target.
    const grid::octave_grid g = grid::lay_octave_grid(t.freq.front(), t.freq.back(), 12, grid::grid_end::past_last,
                                                      static_cast<std::size_t>(capacity));
    if (g.fault != grid::grid_fault::none || g.freq.size() < 2) return out;
    const std::vector<double> target = grid::srs_on_grid(g.freq, t.freq, t.accel);
    std::vector<double> psd(g.freq.size()), vrs(g.freq.size());
    synthesize({g.freq, target, dam, q_from_damping(dam), {}}, psd, vrs);
    out.freq = g.freq;
    out.level = std::move(psd);
    out.grms = psd_grms(out.freq.data(), out.level.data(), out.freq.size());
    if (std::isfinite(out.grms) && out.grms > 0) {
        out.cover = envelope::psd_envelope(out.freq, out.level, breakpoints);
        out.cover_grms = psd_grms(out.cover.freq.data(), out.cover.level.data(), out.cover.freq.size());
    }
    return out;
}

std::string profile_rows(const breakpoint_psd& p)
{
    std::string text;
    char row[64];
    for (std::size_t j = 0; j < p.freq.size(); ++j) {
        std::snprintf(row, sizeof row, "\n %12.4g %12.4g", p.freq[j], p.level[j]);
        text += row;
    }
    return text;
}

// The requirement: quorvane's grid from the first frequency of the SRS, each
// point the one before times 2^(1/12), and its last frequency itself as the
// last natural frequency (a grid point within half a step below it gives way
// to it), so that the test reaches the SRS at the engineer's top frequency; the
// band and the duration checked against it.
requirement make_requirement(const tool_options& opt, const srs_table& table)
{
    requirement req;
    req.dam = opt.dam;
    req.duration = opt.duration;
    req.reach = opt.reach;
    const double f_end = table.freq.back() * (1 + grid_slack);
    grid::octave_grid g = grid::lay_octave_grid(table.freq.front(), table.freq.back(), 12, grid::grid_end::exactly,
                                                static_cast<std::size_t>(capacity), last_step_slack);
    if (g.fault == grid::grid_fault::too_many) {
        cli::file_fail("%s: the frequencies span more than the %d twelfth-octave steps of a grid", opt.srs_file.c_str(), capacity - 1);
    }
    if (table.freq.front() * grid_ratio > f_end) {
        cli::file_fail("%s: the SRS spans less than a twelfth of an octave: no two natural frequencies", opt.srs_file.c_str());
    }
    req.srs = grid::srs_on_grid(g.freq, table.freq, table.accel);
    req.fn = std::move(g.freq);
    req.fmin = req.fn.front();
    req.fmax = req.fn.back();
    if (opt.band_min > 0) {
        if (opt.band_min < table.freq.front() * (1 - grid_slack) || opt.band_max > f_end) {
            cli::usage_fail("--band %g %g reaches outside the SRS, which runs from %g Hz to %g Hz", opt.band_min, opt.band_max,
                       table.freq.front(), table.freq.back());
        }
        req.fmin = opt.band_min;
        req.fmax = opt.band_max;
        // The written ends are the band's to 4 digits, rounded inwards.
        if (!(round_4_digits(req.fmin, 1) < round_4_digits(req.fmax, -1))) {
            cli::usage_fail("--band %g %g is too narrow for the profile's frequencies, written to 4 significant digits:"
                            " no two of them lie within it; give a wider band", opt.band_min, opt.band_max);
        }
    }
    if (req.fn.front() * opt.duration < min_cycles) {
        cli::usage_fail("--duration %g is too short for the lowest natural frequency %g Hz: the peak models need %g of"
                   " its cycles at least, and the test holds %.3g; give a duration of %.4g s or more",
                   opt.duration, req.fn.front(), min_cycles, req.fn.front() * opt.duration, min_cycles / req.fn.front());
    }
    return req;
}

// The targets within what the search holds, before any work: else the
// point of the SRS at or below the natural frequency at fault.
void check_range(const tool_options& opt, const srs_table& table, const requirement& req)
{
    const std::size_t i = target_out_of_range(req);
    if (i == req.fn.size()) return;
    std::size_t j = 0;
    while (j + 1 < table.freq.size() && table.freq[j + 1] <= req.fn[i]) ++j;
    const double f = req.fn[i];
    if (!(f * f >= least_held && f * f <= most_held)) {
        cli::file_fail("%s:%ld: the natural frequency %g Hz is outside the 1e-100 to 1e100 Hz that the search takes"
                       " (its moments hold the square of the frequency); give the SRS in a unit of frequency that"
                       " brings it within",
                       opt.srs_file.c_str(), table.line[j], f);
    }
    cli::file_fail("%s:%ld: from this point the SRS of %g G at %g Hz asks for a response of %.3g G^2 and a PSD"
                   " near %.3g G^2/Hz, outside the %g to %g that the search takes; give the SRS in G, nearer 1",
                   opt.srs_file.c_str(), table.line[j], req.srs[i], req.fn[i], req.m0_min[i], flat_level(req, i),
                   least_held, most_held);
}

// The profile found: its breakpoints ascending within the band, finite
// levels above 0 that meet the requirement, a bound below it.
void check_found(const requirement& req, const profile_result& best, const lower_bound& bound)
{
    const std::string fault = profile_fault(req, best.profile, best.grms, bound);
    if (!fault.empty()) cli::file_fail("no profile found: %s; nothing written", fault.c_str());
}

// The heading, the profile with its slopes and GRMS, and the bound.
void print_profile(const tool_options& opt, const requirement& req, const profile_result& best, const lower_bound& bound)
{
    const breakpoint_psd& p = best.profile;
    // The search takes no more breakpoints than the band holds half a grid
    // step apart (breakpoints_in_band), and says so where that is fewer.
    const int fit = breakpoints_in_band(req.fmin, req.fmax);
    char held[96];
    std::snprintf(held, sizeof held, " (of the %d asked: the band holds no more half a grid step apart)", opt.breakpoints);
    std::printf("quorvane-profile %s: %s, %zu natural frequencies from %.4g Hz to %.4g Hz\n", cli::version(),
                opt.srs_file.c_str(), req.fn.size(), req.fn.front(), req.fn.back());
    std::printf("Test of %g s reaching the SRS with probability %g at least (Q = %.4g), band %.4g Hz to %.4g Hz,\n"
                "at most %d breakpoints%s, slopes within %g dB/oct\n\n",
                opt.duration, opt.reach, q_from_damping(opt.dam), req.fmin, req.fmax,
                std::min(opt.breakpoints, fit), fit < opt.breakpoints ? held : "", opt.max_slope);
    std::printf("Profile, %zu breakpoints:\n", p.freq.size());
    std::printf("    freq (Hz)   accel (G^2/Hz)   slope (dB/oct)\n");
    for (std::size_t j = 0; j < p.freq.size(); ++j) {
        std::printf("  %11.4g  %15.4g", p.freq[j], p.level[j]);
        if (j > 0) std::printf("  %15.2f", slope_db_per_octave(p, j - 1));
        std::printf("\n");
    }
    std::printf("  overall level %.4g GRMS\n\n", best.grms);
    std::printf("Lower bound on the GRMS of any PSD in the band that does the same: %.4g GRMS (certified);\n"
                "  the profile is %.2f dB above it\n\n",
                bound.grms, 20 * std::log10(best.grms / bound.grms));
}

// Per natural frequency the predicted median peak and the probability of
// reaching the SRS; the least probability and the median margin.
void print_predictions(const requirement& req, const std::vector<double>& m0)
{
    const std::size_t nf = req.fn.size();
    std::printf("Predicted per natural frequency:\n");
    std::printf("    fn (Hz)      SRS (G)   median peak (G)   over SRS (dB)   reaching SRS\n");
    std::size_t least = 0;
    // Kept beside the printed rows because the median margin needs all values together.
    std::vector<double> over(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        const double prob = reach_probability(req.srs[i], m0[i], req.fn[i], req.dam, req.duration);
        const double median = peak_quantile(0.5, m0[i], req.fn[i], req.dam, req.duration);
        // 0 dB means that half of the tests are predicted to reach the SRS; a median peak at half
        // the SRS gives -6.02 dB.
        over[i] = 20 * std::log10(median / req.srs[i]);
        std::printf("  %9.4g  %11.4g  %16.4g  %14.2f  %13.3f\n", req.fn[i], req.srs[i], median, over[i], prob);
        // The strict comparison keeps the lowest of several natural frequencies with equal
        // probability.
        if (prob < reach_probability(req.srs[least], m0[least], req.fn[least], req.dam, req.duration)) least = i;
    }
    // Sorting gives the median and both extremes at once. For an even count sorted[nf / 2] is the
    // upper of the two middle values, index 2 of 4. make_requirement ensures at least two natural
    // frequencies, so front() and back() exist.
    std::vector<double> sorted = over;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  least probability %.3f at %.4g Hz\n",
                reach_probability(req.srs[least], m0[least], req.fn[least], req.dam, req.duration), req.fn[least]);
    std::printf("  median peak over the SRS: %+.2f dB in the median over the natural frequencies, from %+.2f to %+.2f dB\n\n",
                sorted[nf / 2], sorted.front(), sorted.back());
}

// The record of the simulated tests, refused before any work when it does not
// fit in memory, with the longest duration that does.
simulate::record_plan plan_simulation(const tool_options& opt, const requirement& req)
{
    const simulate::record_plan plan = test_record(req);
    if (!simulate::plan_fits(plan)) {
        // Either can be the higher: a band given by the user may reach past the last grid point,
        // up to the end of the SRS.
        const double fn_max = std::max(req.fn.back(), req.fmax);
        simulate::record_plan p;
        const double longest = simulate::longest_duration(req.fn.front(), fn_max, req.dam, p);
        // When less than one cycle of the lowest natural frequency fits, the warm-up is what fills
        // the record. A shorter test would not help, so the message asks for more damping instead
        // of less duration.
        if (!(longest * req.fn.front() > 1)) {
            cli::usage_fail("--simulate: no test fits in memory (at most %zu samples): the warm-up of %.3g s that the"
                            " oscillator at %g Hz needs is too long; give a larger damping",
                            simulate::max_record_samples, simulate::warmup_seconds(req.fn.front(), req.dam),
                            req.fn.front());
        }
        cli::usage_fail("--simulate: a test of %g s needs more samples than fit in memory (at most %zu, at %g Hz or"
                        " more with a warm-up of %.3g s): give a duration of at most %.4g s",
                        opt.duration, simulate::max_record_samples, simulate::least_sample_rate(fn_max),
                        simulate::warmup_seconds(req.fn.front(), req.dam), std::floor(longest * 1e4) / 1e4);
    }
    return plan;
}

// The check by simulation: the targets it moved, then per binding natural
// frequency the share of the fresh tests reaching the SRS against P, in
// binomial standard deviations sqrt(P (1 - P) / K).
void print_simulation(const tool_options& opt, double fs, const target_moves& moves,
                      const std::vector<simulated_reach>& reach)
{
    const int k = opt.simulate;
    const int kc = correction_tests_per_check * k;
    // With P = 0.9 and K = 100 this is sqrt(0.09 / 100) = 0.03, so a fraction of 0.87 prints as
    // -1.00 from P.
    const double sd = std::sqrt(opt.reach * (1 - opt.reach) / k);
    std::printf("Simulated tests: %d of %g s, seed %llu, %g samples a second\n", k, opt.duration,
                static_cast<unsigned long long>(opt.seed), fs);
    if (moves.raised > 0) {
        std::printf("  tests 1 to %d: %d targets raised, where fewer than P of them reached the SRS\n", kc,
                    moves.raised);
    }
    if (moves.lowered > 0) {
        std::printf("  tests 1 to %d: %d targets lowered, where more than P plus a standard deviation of them\n"
                    "  reached the SRS\n", kc, moves.lowered);
    }
    // whole_raise is a factor on the PSD level, a squared quantity, hence 10 log10 where the GRMS
    // ratios use 20: a factor of 1.26 is 1.00 dB. A factor of 1 means no such raise, and prints
    // nothing.
    if (moves.whole_raise > 1) {
        std::printf("  tests 1 to %d: still short of P after %d rounds; the whole profile raised %.2f dB to reach it\n",
                    kc, moves.rounds, 10 * std::log10(moves.whole_raise));
    }
    if (moves.raised + moves.lowered > 0) {
        std::printf("  the profile, the bound and the predictions above are those of the corrected targets\n"
                    "  (%d rounds of these tests)\n", moves.rounds);
    } else {
        std::printf("  tests 1 to %d: at every binding natural frequency P to P plus a standard deviation of them\n"
                    "  reached the SRS; no target moved\n", kc);
    }
    // Must come before reach.front() below, which needs at least one element.
    if (reach.empty()) {
        std::printf("  no binding natural frequency to check\n\n");
        return;
    }
    // The fresh tests are numbered after those used for the correction: if kc is 400 and k is 100,
    // they are tests 401 to 500.
    std::printf("  fresh tests %d to %d at the %zu binding natural frequencies:\n", kc + 1, kc + k, reach.size());
    std::printf("    fn (Hz)      SRS (G)   predicted   reaching SRS    from P (sd)\n");
    const simulated_reach* least = &reach.front();
    for (const simulated_reach& r : reach) {
        std::printf("  %9.4g  %11.4g  %10.3f  %13.3f  %+13.2f\n", r.fn, r.srs, r.predicted, r.fraction,
                    (r.fraction - opt.reach) / sd);
        // The strict comparison keeps the first of equal fractions.
        if (r.fraction < least->fraction) least = &r;
    }
    std::printf("  one standard deviation sqrt(P (1 - P) / K) = %.3g; least fraction %.3f at %.4g Hz, %+.2f sd from P\n\n",
                sd, least->fraction, least->fn, (least->fraction - opt.reach) / sd);
}

// The plot: the profile beside the three-sigma PSD, and the predicted
// largest response against the SRS.
void write_plot(std::FILE* svg, const tool_options& opt, const requirement& req, const profile_result& best,
                const synthesised_psd& three, const std::vector<double>& m0)
{
    const breakpoint_psd& p = best.profile;
    const std::size_t nf = req.fn.size();
    plot::plot_panel spectra{"The profile and the three-sigma PSD", "Frequency (Hz)", "Acceleration PSD (G^2/Hz)", {}};
    char label[96];
    std::snprintf(label, sizeof label, "Profile, %.4g GRMS", best.grms);
    spectra.series.push_back({label, p.freq, p.level, "#d62728", false, true, 1.8});
    std::snprintf(label, sizeof label, "Three-sigma PSD, %.4g GRMS", three.grms);
    spectra.series.push_back({label, three.freq, three.level, "#1f77b4", true, false, 1.2});
    std::snprintf(label, sizeof label, "Its envelope, %.4g GRMS", three.cover_grms);
    spectra.series.push_back({label, three.cover.freq, three.cover.level, "#1f77b4", false, true, 1.2});
    std::snprintf(label, sizeof label, "Predicted largest response in a test of %g s", opt.duration);
    plot::plot_panel peaks{label, "Natural frequency (Hz)", "Peak acceleration (G)", {}};
    std::vector<double> median(nf), low(nf), high(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        median[i] = peak_quantile(0.5, m0[i], req.fn[i], req.dam, req.duration);
        low[i] = peak_quantile(0.1, m0[i], req.fn[i], req.dam, req.duration);
        high[i] = peak_quantile(0.9, m0[i], req.fn[i], req.dam, req.duration);
    }
    peaks.series.push_back({"SRS", req.fn, req.srs, "#999999", false, false, 5});
    peaks.series.push_back({"median peak", req.fn, median, "#2ca02c", false, false, 1.8});
    peaks.series.push_back({"10 % and 90 %", req.fn, high, "#2ca02c", true, false, 1.2});
    peaks.series.push_back({"", req.fn, low, "#2ca02c", true, false, 1.2});
    plot::write_svg(svg, {spectra, peaks});
}

// The profile's rows and the plot, all or none.
void write_files(const tool_options& opt, const requirement& req, const profile_result& best,
                 const synthesised_psd& three, const std::vector<double>& m0)
{
    // Until commit() everything goes to temporary files, so a failure in the plot also leaves an
    // earlier profile file untouched. Stopping early needs no cleanup here: the set removes its
    // files when destroyed or at std::exit.
    output::file_set files;
    output::fault fault;
    if (!files.add(opt.output, profile_rows(best.profile), fault)) cli::file_fail("%s", fault.text().c_str());
    if (!opt.plot.empty()) {
        std::FILE* svg = files.open(opt.plot, fault);
        if (svg == nullptr) cli::file_fail("%s", fault.text().c_str());
        // write_plot reports no write errors; a full disk, for instance, shows up when commit()
        // closes the stream.
        write_plot(svg, opt, req, best, three, m0);
    }
    if (!files.commit(fault)) cli::file_fail("%s", fault.text().c_str());
    std::printf("Written: %s", opt.output.c_str());
    if (!opt.plot.empty()) std::printf(", %s", opt.plot.c_str());
    std::printf("\n");
}

int run(int argc, char** argv)
{
    const tool_options opt = parse_command_line(argc, argv);
    const srs_table table = read_srs(opt.srs_file);
    requirement req = make_requirement(opt, table);
    std::vector<std::string> targets{opt.output};
    if (!opt.plot.empty()) targets.push_back(opt.plot);
    check_targets(targets, opt.srs_file);
    const simulate::record_plan plan = opt.simulate > 0 ? plan_simulation(opt, req) : simulate::record_plan{};

    const auto start = std::chrono::steady_clock::now();
    set_targets(req);
    check_range(opt, table, req);
    lower_bound bound = grms_lower_bound(req);
    const auto bounded = std::chrono::steady_clock::now();
    profile_search search;
    search.breakpoints = opt.breakpoints;
    search.max_slope = opt.max_slope;
    // One pool for the search's starts and the simulated tests.
    parallel::pool pool(cli::worker_threads(opt.threads));
    search.pool = &pool;
    profile_result best = best_profile(req, search, bound);
    const auto found = std::chrono::steady_clock::now();
    target_moves moves;
    std::vector<simulated_reach> reach;
    if (opt.simulate > 0) {
        cli::progress_line progress("simulating tests of the profile");
        const simulator sim = room_simulator(req, plan, opt.seed, &pool,
                                             [&progress](int done, int tests) { progress(done, tests); });
        try {
            const int correction = correction_tests_per_check * opt.simulate;
            moves = correct_by_simulation(req, search, bound, best, sim, correction);
            reach = check_by_simulation(req, best.profile, sim, static_cast<std::uint64_t>(correction), opt.simulate);
        } catch (const std::bad_alloc&) {
            cli::file_fail("simulated tests: not enough memory for records of %zu samples; give a shorter --duration"
                           " or fewer --threads", plan.n + plan.warmup);
        }
    }
    const auto simulated = std::chrono::steady_clock::now();
    const std::vector<double> m0 = profile_m0(req, best.profile);
    check_found(req, best, bound);
    // The comparison before the report: a failure then prints no part of it.
    const synthesised_psd three = three_sigma_psd(table, req.dam, opt.breakpoints);
    if (!(std::isfinite(three.grms) && three.grms > 0 && std::isfinite(three.cover_grms))) {
        cli::file_fail("%s: quorvane's synthesis gives no finite three-sigma PSD for comparison; nothing written",
                  opt.srs_file.c_str());
    }

    print_profile(opt, req, best, bound);
    print_predictions(req, m0);
    std::printf("For comparison: the three-sigma PSD that quorvane synthesises from the SRS, %.4g GRMS\n"
                "  (%.2f dB above the profile); its covering envelope of %zu breakpoints, %.4g GRMS\n"
                "  (%.2f dB above the profile)\n\n",
                three.grms, 20 * std::log10(three.grms / best.grms), three.cover.freq.size(), three.cover_grms,
                20 * std::log10(three.cover_grms / best.grms));
    if (opt.simulate > 0) print_simulation(opt, plan.fs, moves, reach);
    std::fprintf(stderr, "quorvane-profile: lower bound in %.3g s (%d linear programmes, %d pivots), profile in %.3g s"
                 " (%d starts, %d steps)\n",
                 std::chrono::duration<double>(bounded - start).count(), bound.rounds, bound.pivots,
                 std::chrono::duration<double>(found - bounded).count(), best.starts, best.steps);
    if (opt.simulate > 0) {
        std::fprintf(stderr, "quorvane-profile: simulated tests in %.3g s\n",
                     std::chrono::duration<double>(simulated - found).count());
    }
    write_files(opt, req, best, three, m0);
    output::fault fault;
    if (!output::flush_standard_output(fault)) cli::file_fail("%s", fault.text().c_str());
    return 0;
}

}  // namespace
}  // namespace qv::profile

int main(int argc, char** argv)
{
    qv::output::guard_results();
    return qv::cli::run_tool(qv::profile::run, argc, argv, "give a shorter --duration or fewer --threads");
}
