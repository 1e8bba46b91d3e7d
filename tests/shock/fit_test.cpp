// The SRS of wavelets by the filter bank, the closed-form response of an
// oscillator to a wavelet, and the fit of whole
// targets to the tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "response/history.h"
#include "response/response.h"
#include "shock/fit.h"
#include "shock/wavelet.h"

namespace qv::shock {
namespace {

constexpr double zeta_q10 = 0.05;

// The SRS at f of one wavelet of frequency f and unit amplitude.
double single_gain(int n_half, double fs_per_cycle)
{
    const double f = 100;
    const double fs = fs_per_cycle * f;
    const std::vector<wavelet> ws{{f, n_half, 0, 1}};
    const std::size_t n = history_length(ws, fs);
    std::vector<double> a(n);
    sample_history(ws, fs, n, a, {}, {});
    const std::vector<double> fn{f};
    return history_srs(a, fs, fn, zeta_q10, nullptr)[0];
}

TEST(shock_fit, single_wavelet_gain_at_its_frequency)
{
    // Published gains at Q 10: 2.47 for 3 half-cycles, 5.24 for 9, rising
    // towards the steady resonance gain sqrt(1 + (2 zeta)^2) / (2 zeta) =
    // 10.05. Three digits given (+-0.005) and the bank within 0.5 % (its
    // sampled peak and the input linear between samples).
    EXPECT_NEAR(single_gain(3, 20), 2.47, 0.005 + 0.005 * 2.47);
    EXPECT_NEAR(single_gain(9, 20), 5.24, 0.005 + 0.005 * 5.24);
    double before = 0;
    for (int n = 3; n <= 41; n += 2) {
        const double g = single_gain(n, 20);
        EXPECT_GT(g, before) << n;
        before = g;
    }
    EXPECT_LT(before, 10.05);
    EXPECT_NEAR(single_gain(401, 20), 10.05, 0.02 * 10.05);
}

TEST(shock_fit, closed_form_response_matches_the_recursion)
{
    // The ramp-invariant recursion is exact for an input linear between
    // samples; at 400 samples a cycle of the wavelet that input is the
    // wavelet within (pi / 400)^2 / 2 = 3e-5 of its peak.
    const struct { double f, fn; int n; double delay; } rows[] = {
        {100, 100, 3, 0}, {100, 100, 9, 0.004}, {100, 63, 5, 0.01}, {100, 180, 21, 0}, {100, 12, 3, 0}};
    for (const auto& r : rows) {
        const double fs = 400 * r.f;
        const wavelet w{r.f, r.n, r.delay, 2.5};
        const std::size_t n = history_length(std::vector<wavelet>{w}, fs) + static_cast<std::size_t>(3 * fs / r.fn);
        std::vector<double> a(n), y(n);
        sample_history(std::vector<wavelet>{w}, fs, n, a, {}, {});
        const response::sdof_coeffs c = response::ramp_invariant(r.fn, zeta_q10, 1 / fs);
        response::response_history(std::span(&c, 1), a, y);
        double peak = 0, diff = 0;
        for (std::size_t i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(y[i]));
            diff = std::max(diff, std::fabs(wavelet_response(w, r.fn, zeta_q10, static_cast<double>(i) / fs) - y[i]));
        }
        EXPECT_LT(diff, 2e-4 * peak) << r.fn << " Hz, N = " << r.n;
        // The terms computed once per pair give the same response.
        const response_terms terms = make_terms(w, r.fn, zeta_q10);
        double twin = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / fs;
            twin = std::max(twin, std::fabs(eval_terms(terms, t) - wavelet_response(w, r.fn, zeta_q10, t)));
        }
        EXPECT_LT(twin, 1e-12 * peak) << r.fn << " Hz, N = " << r.n;
    }
}

TEST(shock_fit, values_rounded_to_significant_bits)
{
    // 17 bits: a quantum of 2^-17 on the mantissa in [0.5, 1), 2^-16 at 1.
    const struct {
        double v, rounded;
    } cases[] = {
        {1 + 0x1.0p-20, 1},                    // below half a quantum: down
        {1 + 0x1.8p-17, 1 + 0x1.0p-16},        // above it: up
        {-(1 + 0x1.8p-17), -(1 + 0x1.0p-16)},  // the sign kept
        {0x1.fffffp-1, 1},                     // up to the next power of 2
        {0x1.23456789p-1000, 0x1.2345p-1000},  // tiny values keep their scale
        {0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_bits(c.v, 17), c.rounded) << c.v;
    EXPECT_TRUE(std::isinf(round_bits(INFINITY, 17)));
}

TEST(shock_fit, worst_deviation_over_the_double_range)
{
    // 20 log10(srs / target) from the logarithms of each, so that a ratio
    // beyond the range of a double still has its finite deviation: 2^-1074
    // is 10^(-1074 log10 2).
    const double log10_2 = std::log10(2.0);
    const struct {
        double srs, target, db;
    } cases[] = {
        {2, 1, 20 * log10_2},
        {5, 0x1.0p-1074, 20 * (std::log10(5.0) + 1074 * log10_2)},  // the ratio overflows
        {1e300, 1e-300, 12000},                                      // the same
        {1e-300, 1e300, -12000},                                     // the ratio underflows to 0
        {0x1.0p-1074, 1e10, -20 * (1074 * log10_2 + 10)},            // to a subnormal
    };
    for (const auto& c : cases) {
        const double srs[] = {c.srs}, target[] = {c.target};
        EXPECT_NEAR(worst_db(srs, target), c.db, 1e-9 * std::fabs(c.db)) << c.srs << " against " << c.target;
    }
    // The one furthest from 0 wins, its sign and index kept.
    const double srs[] = {1, 1e-100, 5}, target[] = {1, 1e100, 0x1.0p-1074};
    std::size_t at = 9;
    EXPECT_NEAR(worst_db(srs, target, &at), 20 * (std::log10(5.0) + 1074 * log10_2), 1e-6);
    EXPECT_EQ(at, 2u);
    // An SRS of 0 is short without end.
    const double none[] = {0}, one[] = {1};
    EXPECT_EQ(worst_db(none, one), -HUGE_VAL);
}

// A target met by the fit: every grid point within 0.5 dB, the SRS that the
// fit reports the bank's SRS of the history sampled from the closed forms,
// and the history at rest at its end.
struct target_row {
    std::string name;
    std::vector<double> f, a;
    int n_low;
};

TEST(shock_fit, targets_met_within_half_a_decibel)
{
    const target_row rows[] = {
        {"shaker", {10, 80, 2000}, {2, 30, 30}, 5},
        {"pyroshock", {100, 2000, 10000}, {50, 2000, 2000}, 5},
        {"narrow_flat", {200, 800}, {10, 10}, 3},
    };
    for (const target_row& r : rows) {
        const std::vector<double> fn = shock_grid(r.f.front(), r.f.back(), 12, 10000);
        const std::vector<double> target = target_on_grid(fn, r.f, r.a);
        synthesis_options opt;
        opt.layout.n_low = r.n_low;
        opt.layout.n_cap = default_cap(zeta_q10);
        opt.fit.zeta = zeta_q10;
        opt.fit.fs = 20 * fn.back();
        const fit_result res = synthesise(fn, target, opt);
        EXPECT_LE(std::fabs(res.worst_db), 0.5) << r.name;
        const std::size_t n = history_length(res.ws, opt.fit.fs);
        std::vector<double> a(n), v(n), d(n);
        sample_history(res.ws, opt.fit.fs, n, a, v, d);
        const std::vector<double> srs = history_srs(a, opt.fit.fs, fn, zeta_q10, nullptr);
        double worst = 0, v_peak = 0, d_peak = 0;
        for (std::size_t i = 0; i < fn.size(); ++i) worst = std::max(worst, std::fabs(20 * std::log10(srs[i] / target[i])));
        for (std::size_t i = 0; i < n; ++i) {
            v_peak = std::max(v_peak, std::fabs(v[i]));
            d_peak = std::max(d_peak, std::fabs(d[i]));
        }
        // The fit's history and the sampled closed forms differ by rounding
        // alone; the fit sees the bank's SRS rounded to 17 bits (within
        // 2^-17 relative: 6.6e-5 dB).
        EXPECT_NEAR(worst, std::fabs(res.worst_db), 6.7e-5) << r.name;
        EXPECT_LT(std::fabs(v.back()), 1e-3 * v_peak) << r.name;
        EXPECT_LT(std::fabs(d.back()), 1e-3 * d_peak) << r.name;
    }
}

TEST(shock_fit, a_target_scaled_by_a_power_of_2_gives_the_fit_scaled_by_it)
{
    // Responses and motions are linear in the amplitudes: the narrow flat
    // target times 2^k is fitted by the same wavelets with their amplitudes
    // times 2^k, and has the same worst deviation, up to the largest
    // doubles (10 G times 2^1016 is 7e306 G; 2^595 is 1e180, which
    // overflowed within the fit unscaled). Free and with a displacement
    // limit (scaled with the target). Before, the fit overflowed there: its
    // amplitudes were not a number.
    const std::vector<double> fn = shock_grid(200, 800, 12, 10000);
    for (double limit : {0.0, 2e-5}) {
        synthesis_options opt;
        opt.layout.n_low = 3;
        opt.layout.n_cap = default_cap(zeta_q10);
        opt.fit.zeta = zeta_q10;
        opt.fit.fs = 20 * fn.back();
        opt.fit.band_db = 1;
        opt.fit.limits.displacement = limit;
        const fit_result base = synthesise(fn, std::vector<double>(fn.size(), 10.0), opt);
        for (int k : {-1000, 7, 595, 1016}) {
            synthesis_options scaled = opt;
            scaled.fit.limits.displacement = std::ldexp(limit, k);
            const fit_result res = synthesise(fn, std::vector<double>(fn.size(), std::ldexp(10.0, k)), scaled);
            ASSERT_EQ(res.ws.size(), base.ws.size());
            for (std::size_t i = 0; i < res.ws.size(); ++i) {
                EXPECT_EQ(res.ws[i].amp, std::ldexp(base.ws[i].amp, k)) << "2^" << k << ", wavelet " << i;
                EXPECT_EQ(res.srs[i], std::ldexp(base.srs[i], k)) << "2^" << k << ", point " << i;
            }
            EXPECT_EQ(res.worst_db, base.worst_db) << "2^" << k;
            EXPECT_EQ(res.excess, base.excess) << "2^" << k;
        }
    }
    // One point of the least double under a target near the largest: the
    // scaling would take it to 0; the fit stays finite, and its worst
    // deviation is that point's, about 20 log10(7e306 / 5e-324) = 12600 dB.
    std::vector<double> target(fn.size(), std::ldexp(10.0, 1016));
    target[3] = DBL_TRUE_MIN;
    synthesis_options opt;
    opt.layout.n_low = 3;
    opt.fit.zeta = zeta_q10;
    opt.fit.fs = 20 * fn.back();
    const fit_result res = synthesise(fn, target, opt);
    for (std::size_t i = 0; i < fn.size(); ++i) EXPECT_TRUE(std::isfinite(res.ws[i].amp) && std::isfinite(res.srs[i])) << i;
    EXPECT_GT(res.worst_db, 12000);
    EXPECT_LT(res.worst_db, 13000);
}

TEST(shock_fit, a_grid_scaled_by_a_power_of_2_gives_the_fit_in_scaled_time)
{
    // Oscillators, wavelets and samples meet in products of a frequency and
    // a time: the narrow flat target on its grid and sample rate times 2^k
    // is fitted by the same amplitudes, delays over 2^k, and the same SRS,
    // from 200 Hz times 2^-1000 (1e-299 Hz) to 2^1000 (2e303 Hz). With a
    // displacement limit, which goes as a time squared, over 4^k (up to
    // 2^+-400: 4^1000 is beyond the range of a double); and the velocity
    // minimised, over 2^k. Before, the fit's responses overflowed at
    // 2^+-1000: its amplitudes were infinite.
    const std::vector<double> fn = shock_grid(200, 800, 12, 10000);
    const std::vector<double> target(fn.size(), 10.0);
    const struct {
        int k;
        double limit;  // m at 2^0
        int minimise;
    } cases[] = {{-1000, 0, 0}, {1000, 0, 0},   {-7, 2e-5, 0},  {7, 2e-5, 0},
                 {-400, 2e-5, 0}, {400, 2e-5, 0}, {-400, 0, 2}, {400, 0, 2}};
    for (const auto& c : cases) {
        synthesis_options opt;
        opt.layout.n_low = 3;
        opt.layout.n_cap = default_cap(zeta_q10);
        opt.fit.zeta = zeta_q10;
        opt.fit.fs = 20 * fn.back();
        opt.fit.band_db = 1;
        opt.fit.limits.displacement = c.limit;
        opt.fit.minimise = c.minimise;
        const fit_result base = synthesise(fn, target, opt);
        std::vector<double> grid = fn;
        for (double& f : grid) f = std::ldexp(f, c.k);
        synthesis_options scaled = opt;
        scaled.fit.fs = std::ldexp(opt.fit.fs, c.k);
        scaled.fit.limits.displacement = std::ldexp(c.limit, -2 * c.k);
        const fit_result res = synthesise(grid, target, scaled);
        ASSERT_EQ(res.ws.size(), base.ws.size());
        for (std::size_t i = 0; i < res.ws.size(); ++i) {
            EXPECT_EQ(res.ws[i].amp, base.ws[i].amp) << "2^" << c.k << ", wavelet " << i;
            EXPECT_EQ(res.ws[i].delay, std::ldexp(base.ws[i].delay, -c.k)) << "2^" << c.k << ", wavelet " << i;
            EXPECT_EQ(res.srs[i], base.srs[i]) << "2^" << c.k << ", point " << i;
        }
        EXPECT_EQ(res.worst_db, base.worst_db) << "2^" << c.k;
        EXPECT_EQ(res.excess, base.excess) << "2^" << c.k;
        if (c.minimise == 2) {
            EXPECT_EQ(res.objective, std::ldexp(base.objective, -c.k)) << "2^" << c.k;
        }
    }
}

TEST(shock_fit, same_seed_same_history_on_any_thread_count)
{
    const std::vector<double> fn = shock_grid(100, 800, 12, 10000);
    const std::vector<double> target(fn.size(), 20.0);
    synthesis_options opt;
    opt.layout.n_low = 5;
    opt.fit.zeta = zeta_q10;
    opt.fit.fs = 20 * fn.back();
    const fit_result one = synthesise(fn, target, opt);
    parallel::pool two_threads(2);
    opt.fit.pool = &two_threads;
    const fit_result two = synthesise(fn, target, opt);
    ASSERT_EQ(one.ws.size(), two.ws.size());
    for (std::size_t k = 0; k < one.ws.size(); ++k) {
        EXPECT_EQ(one.ws[k].amp, two.ws[k].amp);
        EXPECT_EQ(one.ws[k].delay, two.ws[k].delay);
    }
    opt.layout.seed = 2;
    const fit_result other = synthesise(fn, target, opt);
    EXPECT_NE(one.ws[3].delay, other.ws[3].delay);
}

}  // namespace
}  // namespace qv::shock
