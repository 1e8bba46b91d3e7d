// The simulated random test: its random numbers, the records and their
// spectrum, the theory it compares with, and the statistics of the largest
// peaks against Davenport's expected largest peak and a three-sigma SRS.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <kissfft.hh>

#include "simulate/simulate.h"
#include "peak_statistics/peak_statistics.h"
#include "response/response.h"
#include "support.h"

namespace qv::test {
namespace {

using simulate::record_plan;

// 6.283185307179586 = 2 pi, the nearest double.
constexpr double two_pi = 6.283185307179586;

// The sanitizer build runs several times slower: there the statistical tests
// take a share 1/share of their tests (2 at least), and their tolerances,
// derived from the number of tests, widen by the sqrt(share) that this costs
// in precision.
int tests_under_sanitizers(int tests, int share) { return sanitized ? std::max(2, tests / share) : tests; }

double widening_under_sanitizers(int share) { return sanitized ? std::sqrt(static_cast<double>(share)) : 1.0; }

// Power transmissibility of the absolute acceleration, written out here as the
// textbook gives it: (1 + (2 z r)^2) / ((1 - r^2)^2 + (2 z r)^2).
double trans(double r, double z) { return (1 + 4 * z * z * r * r) / ((1 - r * r) * (1 - r * r) + 4 * z * z * r * r); }

// ---- Random numbers ---------------------------------------------------------

TEST(simulate_random, xoshiro_and_the_seeding_give_the_published_and_documented_integers)
{
    // xoshiro256** from the state {1, 2, 3, 4}: the first outputs of the
    // authors' reference implementation (the first two by hand: rotl(2 * 5, 7)
    // * 9 = 11520, then s[1] becomes 2 ^ 3 ^ 1 ^ 2 ^ 2 ... = 0, giving 0).
    simulate::random_stream r{{1, 2, 3, 4}};
    const std::uint64_t published[] = {11520u, 0u, 1509978240u, 1215971899390074240u};
    for (std::uint64_t v : published) EXPECT_EQ(r.next(), v);

    // The stream of a test, by the rule in simulate.h, worked out in Python's
    // unbounded integers (masked to 64 bits) from that rule and splitmix64's
    // published constants; splitmix64's first output from state 0 is the
    // well-known 0xe220a8397b1dcdaf, which the same Python code gives.
    struct stream_case {
        std::uint64_t seed, test;
        std::uint64_t first[3];
    };
    const stream_case cases[] = {
        {1, 0, {18190625494401499486u, 2296151096374941873u, 136374298692109470u}},
        {2026, 7, {6989453650897883836u, 708489168739809811u, 17204210086381341743u}},
    };
    for (const stream_case& c : cases) {
        simulate::random_stream s = simulate::test_stream(c.seed, c.test);
        for (std::uint64_t v : c.first) EXPECT_EQ(s.next(), v) << "seed " << c.seed << ", test " << c.test;
    }
}

TEST(simulate_random, uniform_variates_exclude_0_and_gaussians_have_the_normal_moments)
{
    // A state whose first output is 0 (s[1] = 0): the least variate, 2^-53,
    // not 0, so that ln u1 stays finite.
    simulate::random_stream zero{{1, 0, 0, 0}};
    EXPECT_EQ(simulate::uniform_open0(zero), std::ldexp(1.0, -53));

    // 200000 pairs: the mean of N = 400000 standard Gaussians has the standard
    // deviation 1/sqrt(N) = 1.6e-3, the mean square sqrt(2/N) = 2.2e-3, the
    // share beyond 3 (p = 2.70e-3) sqrt(p/N) = 8.2e-5; the tolerances are 5
    // of those.
    simulate::random_stream r = simulate::test_stream(7, 0);
    const int pairs = 200000;
    double sum = 0, sum_sq = 0, cross = 0;
    int beyond_3 = 0;
    for (int k = 0; k < pairs; ++k) {
        double g1, g2;
        simulate::gaussian_pair(r, g1, g2);
        sum += g1 + g2;
        sum_sq += g1 * g1 + g2 * g2;
        cross += g1 * g2;
        beyond_3 += (std::fabs(g1) > 3) + (std::fabs(g2) > 3);
    }
    const double n = 2.0 * pairs;
    EXPECT_NEAR(sum / n, 0, 5 * 1.6e-3);
    EXPECT_NEAR(sum_sq / n, 1, 5 * 2.2e-3);
    EXPECT_NEAR(cross / pairs, 0, 5 * 2.2e-3);  // the two of a pair uncorrelated: 1/sqrt(pairs)
    EXPECT_NEAR(beyond_3 / n, 2.6998e-3, 5 * 8.2e-5);  // 2 (1 - Phi(3)) = 2.6998e-3
}

TEST(simulate_random, cos_and_sin_of_a_turn_are_the_c_library_s_within_two_ulps)
{
    // Points where the values are known exactly or to the last bit: the
    // quarter turns, and an eighth (cos = sin = sqrt(1/2)).
    struct turn_case {
        double u, c, s;
    };
    const double h = std::sqrt(0.5);
    const turn_case exact[] = {{0, 1, 0},       {0.125, h, h},   {0.25, 0, 1},  {0.375, -h, h},
                               {0.5, -1, 0},    {0.625, -h, -h}, {0.75, 0, -1}, {0.875, h, -h},
                               {1, 1, 0}};
    for (const turn_case& t : exact) {
        double c, s;
        simulate::cos_sin_turn(t.u, c, s);
        EXPECT_NEAR(c, t.c, 2e-16) << t.u;
        EXPECT_NEAR(s, t.s, 2e-16) << t.u;
    }
    // Against the C library's cos and sin of 2 pi u in long double (the
    // angle then carries 64 bits, so that its rounding, up to 4.4e-16 near
    // a full turn, is not charged to the kernel): within 2 ulps of 1, at a
    // million uniform variates and at the edges of the quarters.
    const long double two_pi_l = 6.283185307179586476925286766559L;
    double worst = 0;
    const auto check = [&](double u) {
        double c, s;
        simulate::cos_sin_turn(u, c, s);
        const long double angle = two_pi_l * static_cast<long double>(u);
        worst = std::max({worst, std::fabs(c - static_cast<double>(std::cos(angle))),
                          std::fabs(s - static_cast<double>(std::sin(angle)))});
    };
    simulate::random_stream r = simulate::test_stream(3, 1);
    for (int k = 0; k < 1000000; ++k) check(simulate::uniform_open0(r));
    for (double edge : {0.125, 0.375, 0.625, 0.875}) {
        check(std::nextafter(edge, 0.0));
        check(std::nextafter(edge, 1.0));
    }
    check(std::ldexp(1.0, -53));
    check(std::nextafter(1.0, 0.0));
    EXPECT_LT(worst, 2 * 2.2e-16);
}

// ---- The record -------------------------------------------------------------

TEST(simulate_record, fft_sizes_are_the_least_even_2_3_5_numbers)
{
    struct size_case {
        std::size_t n_min, n;
    };
    // By hand: 2 m with m = 2^a 3^b 5^c the least at or above n_min / 2.
    const size_case cases[] = {{2, 2},         {3, 4},        {7, 8},          {11, 12},       {14, 16},
                               {26, 30},       {31, 32},      {25398, 25600},  {1000001, 1012500},
                               {134217728, 134217728}};
    for (const size_case& c : cases) EXPECT_EQ(simulate::fft_size(c.n_min), c.n) << c.n_min;
    EXPECT_EQ(simulate::fft_size(simulate::max_record_samples * 2 + 1), 0u);
}

TEST(simulate_record, the_profile_is_straight_on_log_log_axes_and_0_outside)
{
    const breakpoint_psd p{{10, 100, 1000, 2000}, {1, 100, 1, 0}};
    struct level_case {
        double f, level;
    };
    // +20 dB/decade slope (P ~ f^2) from 10 to 100 Hz, f^-2 to 1000 Hz; the last
    // segment ends at 0 and has no level between its points.
    const level_case cases[] = {{5, 0},      {10, 1},   {std::sqrt(1000.0), 10}, {100, 100}, {std::sqrt(1e5), 10},
                                {1000, 1},   {1500, 0}, {2000, 0},               {2001, 0}};
    for (const level_case& c : cases) EXPECT_NEAR(simulate::profile_level(p, c.f), c.level, 1e-12 * (1 + c.level)) << c.f;
}

// Lines and record of one generator: the plan by hand.
record_plan plan_of(std::size_t n, double fs, std::size_t warmup)
{
    record_plan plan;
    plan.n = n;
    plan.fs = fs;
    plan.warmup = warmup;
    return plan;
}

TEST(simulate_record, the_record_is_the_inverse_dft_of_its_lines_and_begins_with_its_own_end)
{
    // n samples at n Hz (lines 1 Hz apart), a profile over lines 3 to
    // 25 (or to n/2 - 1, whichever is lower), and a warm-up of 75 samples:
    // longer than the shortest periods. The record is held against a direct
    // sum of the lines, x[m] = sum over k of 2 Re(X_k exp(2 pi i k m / n)),
    // with X_k drawn from the same stream in the documented order. The sizes:
    // n/2 prime (one transform of n/2 points), square (3600 = 60 x 60),
    // 2^12, and products of unequal factors (30 = 5 x 6, 2250 = 45 x 50).
    // Sums of up to 23 terms of size about 1: 1e-13.
    for (std::size_t n : {std::size_t{10}, std::size_t{60}, std::size_t{4500}, std::size_t{7200}, std::size_t{8192}}) {
        const double top = std::min(25.0, static_cast<double>(n / 2 - 1));
        const breakpoint_psd p{{3, top}, {0.5, 4}};
        const record_plan plan = plan_of(n, static_cast<double>(n), 75);
        const simulate::record_generator gen(p, plan);
        std::vector<double> x;
        std::vector<std::complex<double>> work;
        simulate::random_stream r = simulate::test_stream(11, 3);
        gen.generate(r, x, work);
        ASSERT_EQ(x.size(), n + 75);

        simulate::random_stream again = simulate::test_stream(11, 3);
        std::vector<std::complex<double>> line(n / 2);
        for (std::size_t k = 1; k < n / 2; ++k) {
            const double level = simulate::profile_level(p, static_cast<double>(k));
            if (!(level > 0)) continue;
            double g1, g2;
            simulate::gaussian_pair(again, g1, g2);
            line[k] = std::sqrt(level * 1.0) / 2 * std::complex<double>(g1, g2);  // sqrt(P df) / 2, df = 1 Hz
        }
        double worst = 0;
        for (std::size_t m = 0; m < n; ++m) {
            double direct = 0;
            for (std::size_t k = 1; k <= 25 && k < n / 2; ++k) {
                const double angle = two_pi * static_cast<double>(k * m % n) / static_cast<double>(n);
                direct += 2 * (line[k] * std::complex<double>(std::cos(angle), std::sin(angle))).real();
            }
            worst = std::max(worst, std::fabs(x[75 + m] - direct));
        }
        EXPECT_LT(worst, 1e-13) << n;
        // The warm-up: the period's last 75 samples, x[j] = x[75 + (j - 75) mod n].
        for (std::size_t j = 0; j < 75; ++j) EXPECT_EQ(x[j], x[75 + (j + (n - 75 % n)) % n]) << n << " " << j;
    }
}

TEST(simulate_record, the_shortest_records_are_the_same_from_many_threads_at_once)
{
    // Periods of 2, 4, 6 and 10 samples (m = n/2 of 1, 2, 3, 5): a transform
    // of a single point in the inverse FFT's matrix. Eight threads generate
    // from one generator at once, each a record of its own stream, over and
    // over; each must be the record of that stream on one thread. (kissfft's
    // transform of one point shared a scratch buffer among the threads: the
    // sanitizer build saw one thread's writes to the buffer another had freed.)
    constexpr int threads = 8;
    for (std::size_t n : {std::size_t{2}, std::size_t{4}, std::size_t{6}, std::size_t{10}}) {
        const breakpoint_psd p{{0.5, 10}, {1, 2}};
        const record_plan plan = plan_of(n, static_cast<double>(n), 3);
        std::vector<std::vector<double>> alone(threads);
        for (int t = 0; t < threads; ++t) {
            const simulate::record_generator gen(p, plan);
            std::vector<std::complex<double>> work;
            simulate::random_stream r = simulate::test_stream(5, static_cast<std::uint64_t>(t));
            gen.generate(r, alone[static_cast<std::size_t>(t)], work);
        }
        if (n == 4) {
            // One line, X_1 = sqrt(P(1 Hz) 1 Hz) / 2 (g1 + i g2): x[m] = 2 Re(X_1 i^m).
            simulate::random_stream r = simulate::test_stream(5, 0);
            double g1, g2;
            simulate::gaussian_pair(r, g1, g2);
            const double a = std::sqrt(simulate::profile_level(p, 1)) / 2;
            const double expected[] = {2 * a * g1, -2 * a * g2, -2 * a * g1, 2 * a * g2};
            for (std::size_t m = 0; m < 4; ++m) EXPECT_NEAR(alone[0][3 + m], expected[m], 1e-15) << m;
        }
        for (int round = 0; round < 50; ++round) {
            const simulate::record_generator gen(p, plan);
            std::vector<std::vector<double>> together(threads);
            std::atomic<int> ready{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&, t] {
                    std::vector<std::complex<double>> work;
                    simulate::random_stream r = simulate::test_stream(5, static_cast<std::uint64_t>(t));
                    ready.fetch_add(1);
                    while (ready.load() < threads) {
                    }
                    gen.generate(r, together[static_cast<std::size_t>(t)], work);
                });
            }
            for (std::thread& t : pool) t.join();
            ASSERT_EQ(together, alone) << n << " samples, round " << round;
        }
    }
}

TEST(simulate_record, the_record_carries_the_area_under_the_psd)
{
    // A PSD rising as f (+3 dB/octave) from 20 to 2000 Hz, 0.01 G^2/Hz at 20 Hz:
    // area 0.01 / 20 (2000^2 - 20^2) / 2 = 999.9 G^2 in closed form. Lines
    // 0.25 Hz apart (T = 4 s at 5000 Hz): the lines' sum is the midpoint rule,
    // exact for a straight line, but with full lines at both ends where half
    // lines belong: (0.01 + 1) 0.25 / 2 = 0.126 G^2 more, 1.3e-4 relative.
    const breakpoint_psd p{{20, 2000}, {0.01, 1}};
    const double area = 0.01 / 20 * (2000.0 * 2000 - 20.0 * 20) / 2;
    const record_plan plan = plan_of(20000, 5000, 0);
    const simulate::record_generator gen(p, plan);
    double lines = 0;
    for (double a : gen.amplitudes()) lines += 4 * a * a;
    EXPECT_NEAR(lines / area, 1 + 0.126 / area, 1e-6);

    // The mean square of a record scatters about the area: a line of power
    // w_k = P df carries w_k (g1^2 + g2^2) / 2, an exponential variate, so the
    // relative variance is sum w_k^2 / (sum w_k)^2 = 4/3 / 7920 lines for P ~ f
    // (the mean of f^2 over the mean of f, squared, on 20..2000 Hz: 1.33),
    // a standard deviation of 1.3 % per record; 16 records: 0.32 %, in RMS
    // 0.16 %. The tolerance on the RMS: 5 of those, 0.8 %.
    const int records = 16;
    double mean_square = 0;
    std::vector<double> x;
    std::vector<std::complex<double>> work;
    for (int k = 0; k < records; ++k) {
        simulate::random_stream r = simulate::test_stream(5, static_cast<std::uint64_t>(k));
        gen.generate(r, x, work);
        double s = 0;
        for (double v : x) s += v * v;
        mean_square += s / static_cast<double>(x.size()) / records;
    }
    EXPECT_NEAR(std::sqrt(mean_square / area), 1, 0.008);
}

TEST(simulate_record, the_response_mean_square_is_the_theory)
{
    // Flat 0.04 G^2/Hz from 20 to 2000 Hz, Q = 10, the oscillator at 1000 Hz.
    // The steady response of the periodic record has the mean square
    // sum over lines of 2 |X_k|^2 trans(f_k / fn) (Parseval), X_k from a
    // forward FFT of the record. Theory: m0 = 0.04 fn times the integral of
    // trans over 0.02..2 in the frequency ratio, which is pi (1 + 4 z^2) / (4 z)
    // less the tails below 0.02 (0.02, trans about 1) and above 2 (about the
    // integral of (1 + 4 z^2 r^2) / (r^2 - 1)^2 from 2 to infinity: 0.0993),
    // taken here from a fine trapezoid sum over 0.02..2 instead (1e-6 relative).
    //
    // Statistics: the response power of one record scatters with the relative
    // standard deviation 1 / sqrt(B T), B = 2 pi z fn = 314 Hz the equivalent
    // bandwidth of trans^2 (Lorentzian of half width z fn). 400 records of 4 s
    // (B T K = 502000): 0.14 %, 0.28 % under the sanitizers (a quarter of the
    // records); the tolerance of 1 % is 7 and 3.5 of those. The sum of lines is the midpoint rule on
    // lines 0.25 Hz apart, against a resonance 100 Hz wide: far below that.
    const double z = 0.05, fn = 1000, level = 0.04;
    const breakpoint_psd p{{20, 2000}, {level, level}};
    const record_plan plan = plan_of(20000, 5000, 0);
    const simulate::record_generator gen(p, plan);
    double m0 = 0;
    const int steps = 2000000;
    for (int k = 0; k < steps; ++k) {
        const double f0 = 20 + 1980.0 * k / steps, f1 = 20 + 1980.0 * (k + 1) / steps;
        m0 += level * (trans(f0 / fn, z) + trans(f1 / fn, z)) / 2 * (f1 - f0);
    }
    EXPECT_NEAR(m0 / simulate::response_moments(p, fn, z).m0, 1, 1e-4);

    const int records = tests_under_sanitizers(400, 4);
    double mean_square = 0;
    std::vector<double> x;
    std::vector<std::complex<double>> work, spectrum(10000);
    const kissfft<double> fft(10000, false);  // real input of 20000 points
    for (int k = 0; k < records; ++k) {
        simulate::random_stream r = simulate::test_stream(9, static_cast<std::uint64_t>(k));
        gen.generate(r, x, work);
        fft.transform_real(x.data(), spectrum.data());
        double s = 0;
        for (std::size_t j = 1; j < 10000; ++j) {
            const double f = static_cast<double>(j) * 0.25;
            s += 2 * std::norm(spectrum[j] / 20000.0) * trans(f / fn, z);
        }
        mean_square += s / records;
    }
    EXPECT_NEAR(mean_square / m0, 1, 0.01);
}

// ---- Theory -----------------------------------------------------------------

TEST(simulate_theory, spectral_moments_of_a_wide_flat_psd_are_the_closed_forms)
{
    // Flat 1 G^2/Hz from a = 1e-3 fn to b = 1e3 fn. In the frequency ratio r,
    // with D = (1 - r^2)^2 + 4 z^2 r^2: the integrals of 1/D and of r^2/D over
    // 0..infinity are both pi / (4 z), so
    //   m0 / fn   = pi (1 + 4 z^2) / (4 z) - a - 4 z^2 / b,
    //   m2 / fn^3 = 4 z^2 (b - a) + pi (1 + 4 z^2 - 16 z^4) / (4 z) - (1 + 8 z^2) / b,
    // (r^2 trans = 4 z^2 + (r^2 (1 + 8 z^2 - 16 z^4) - 4 z^2) / D), the tails
    // beyond a and b to their leading terms (what is left is 1e-6 relative).
    // The moments are good to 1e-3 by their pieces of zeta/20; 2e-4 holds.
    for (double z : {0.2, 0.05, 0.01}) {
        for (double fn : {1.0, 1000.0}) {
            const double a = 1e-3, b = 1e3;
            const breakpoint_psd p{{a * fn, b * fn}, {1, 1}};
            const simulate::spectral_moments m = simulate::response_moments(p, fn, z);
            const double pi = two_pi / 2;
            const double m0 = fn * (pi * (1 + 4 * z * z) / (4 * z) - a - 4 * z * z / b);
            const double m2 =
                fn * fn * fn * (4 * z * z * (b - a) + pi * (1 + 4 * z * z - 16 * z * z * z * z) / (4 * z) - (1 + 8 * z * z) / b);
            EXPECT_NEAR(m.m0 / m0, 1, 2e-4) << "zeta " << z << ", fn " << fn;
            EXPECT_NEAR(m.m2 / m2, 1, 2e-4) << "zeta " << z << ", fn " << fn;
        }
    }
}

// ---- Statistics of the simulated tests --------------------------------------

TEST(simulate_statistics, quantiles_and_fractions_of_a_small_table)
{
    // 5 tests, 2 natural frequencies; peaks[test * 2 + i].
    const std::vector<double> peaks = {5, 10, 1, 40, 3, 20, 2, 50, 4, 30};
    const std::vector<double> fn = {100, 200}, srs = {3, 45};
    const breakpoint_psd p{{10, 1000}, {1, 1}};
    const std::vector<simulate::peak_distribution> rows = simulate::peak_distributions(fn, srs, peaks, p, 0.05, 60);
    ASSERT_EQ(rows.size(), 2u);
    // Sorted 1 2 3 4 5: at (5 - 1) p, the median 3, the 10 % point 1.4, 90 % 4.6.
    EXPECT_EQ(rows[0].median, 3);
    EXPECT_NEAR(rows[0].q10, 1.4, 1e-15);
    EXPECT_NEAR(rows[0].q90, 4.6, 1e-15);
    EXPECT_EQ(rows[0].fraction, 0.6);  // 3, 4 and 5 reach 3
    EXPECT_EQ(rows[1].median, 30);
    EXPECT_NEAR(rows[1].q10, 14, 1e-14);
    EXPECT_NEAR(rows[1].q90, 46, 1e-14);
    EXPECT_EQ(rows[1].fraction, 0.2);  // 50 alone reaches 45
    EXPECT_EQ(rows[1].fn, 200);
    const simulate::spectral_moments m = simulate::response_moments(p, 200, 0.05);
    EXPECT_NEAR(rows[1].davenport, davenport_factor(std::sqrt(m.m2 / m.m0), 60) * std::sqrt(m.m0), 1e-12);
}

// The distributions of `tests` simulated tests of `dur` s of a flat PSD of
// 0.04 G^2/Hz from 20 to 2000 Hz, Q 10, at the natural frequencies fn, the
// level to reach taken as three times the RMS response (to `srs`); the peaks
// themselves to `peaks`.
std::vector<simulate::peak_distribution> flat_psd_tests(const std::vector<double>& fn, int tests, double dur, int threads,
                                             std::vector<double>* peaks = nullptr, std::vector<double>* three_rms = nullptr)
{
    const breakpoint_psd p{{20, 2000}, {0.04, 0.04}};
    const double z = 0.05;
    const record_plan plan = simulate::plan_record(dur, fn.front(), std::max(fn.back(), 2000.0), z);
    simulate::simulation_options opt;
    opt.tests = tests;
    opt.duration = dur;
    opt.seed = 2026;
    opt.zeta = z;
    qv::parallel::pool pool(static_cast<unsigned>(threads));
    opt.pool = &pool;
    const simulate::simulation_result sim = simulate::simulate_tests(p, plan, fn, opt, nullptr);
    if (peaks != nullptr) *peaks = sim.peaks;
    std::vector<double> srs(fn.size());
    for (std::size_t i = 0; i < fn.size(); ++i) srs[i] = 3 * std::sqrt(simulate::response_moments(p, fn[i], z).m0);
    if (three_rms != nullptr) *three_rms = srs;
    return simulate::peak_distributions(fn, srs, sim.peaks, p, z, dur);
}

TEST(simulate_statistics, the_numbers_do_not_depend_on_the_thread_count)
{
    const std::vector<double> fn = {150, 700};
    std::vector<double> one, two, three;
    flat_psd_tests(fn, 5, 0.5, 1, &one);
    flat_psd_tests(fn, 5, 0.5, 2, &two);
    flat_psd_tests(fn, 5, 0.5, 3, &three);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, three);
    // Each test has a stream of its own: four tests are the first four of five.
    std::vector<double> four;
    flat_psd_tests(fn, 4, 0.5, 2, &four);
    EXPECT_EQ(four, std::vector<double>(one.begin(), one.begin() + 8));
}

TEST(simulate_statistics, a_three_sigma_srs_is_reached_in_every_test_of_60_s)
{
    // Over 60 s the oscillator at 100 Hz makes about 6000 cycles; a Rayleigh
    // peak exceeds 3 RMS with the probability exp(-4.5) = 0.011, so even
    // counting only one independent chance in 10 cycles (the envelope of a
    // Q 10 response holds over about Q / pi cycles) the chance of a test that
    // stays below is exp(-6000 / 10 * 0.011) = 1.3e-3 at 100 Hz and far less
    // above. 8 tests, 2 under the sanitizers.
    const std::vector<double> fn = {100, 200, 400, 800, 1600};
    const std::vector<simulate::peak_distribution> rows = flat_psd_tests(fn, tests_under_sanitizers(8, 4), 60, 2);
    for (const simulate::peak_distribution& r : rows) EXPECT_EQ(r.fraction, 1) << r.fn << " Hz";
}

TEST(simulate_statistics, medians_agree_with_davenport_on_a_flat_psd)
{
    // The reference simulation (1000 tests, flat 0.04 G^2/Hz from 20 to 2000
    // Hz, Q 10, 60 s) found the largest peak at 100 Hz at 4.04 / 4.33 / 4.78
    // RMS (10 % / median / 90 %), the median 0.5 % above Davenport's 4.31.
    // Here 500 tests of that case at 80 and 100 Hz, and of 6 s at 1000 Hz
    // (the same 6000 cycles; a flat PSD and its Q alone shape the rest).
    // 80 and 100 Hz run without upsampling in the filter bank (the record's
    // 5000 samples a second are 48 per cycle at 104 Hz), which keeps the
    // test short.
    //
    // Statistics: the largest peak is near a Gumbel variate of scale beta =
    // 0.226 RMS (standard deviation 0.29 RMS, from the reference's 10 % to
    // 90 % range over 2.56); its density at the quantile p is p (-ln p) /
    // beta: 1.53 at the median, 1.02 at 10 %, 0.42 at 90 % (per RMS). The
    // standard error of a quantile of K tests is sqrt(p (1 - p) / K) over that
    // density: 0.0146 RMS (0.34 %) for the median with K = 500, 0.012 at
    // 10 %, 0.029 at 90 %; the reference's own (K = 1000) are 0.0093 and
    // 0.023. Tolerances: the median within the reference's 0.5 % plus 3
    // standard errors of Davenport's peak, 1.5 % (3.7 % under the sanitizers,
    // with a tenth of the tests); the quantiles at 100 Hz within 4 combined
    // standard errors of the reference's (plus 0.005 RMS for its 2 decimals).
    const int tests = tests_under_sanitizers(500, 10);
    const double w = widening_under_sanitizers(10);
    const double median_tolerance = 0.005 + 3 * 0.0034 * w;
    struct run_case {
        std::vector<double> fn;
        double dur;
    };
    for (const run_case& c : {run_case{{80, 100}, 60}, run_case{{1000}, 6}}) {
        std::vector<double> three_rms;
        const std::vector<simulate::peak_distribution> rows = flat_psd_tests(c.fn, tests, c.dur, 2, nullptr, &three_rms);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const simulate::peak_distribution& r = rows[i];
            EXPECT_NEAR(r.median / r.davenport, 1, median_tolerance) << r.fn << " Hz";
            EXPECT_LT(r.q10, r.median);
            EXPECT_LT(r.median, r.q90);
            if (r.fn != 100) continue;
            const double rms = three_rms[i] / 3;
            EXPECT_NEAR(r.q10 / rms, 4.04, 0.005 + 4 * std::hypot(0.012 * w, 0.0093)) << r.fn << " Hz";
            EXPECT_NEAR(r.median / rms, 4.33, 0.005 + 4 * std::hypot(0.0146 * w, 0.0103)) << r.fn << " Hz";
            EXPECT_NEAR(r.q90 / rms, 4.78, 0.005 + 4 * std::hypot(0.029 * w, 0.023)) << r.fn << " Hz";
        }
    }
}

}  // namespace
}  // namespace qv::test
