// Every path of the filter bank that this build and this processor run
// against its plain twin, over every tail of the oscillator groups (counts 1
// to 70: groups of 32, vectors of 8) and of the samples, with both kinds of
// peak tracking, and the thread count: the steps, the AVX-512 scan of the
// maximax search, and the interpolator's sums, each the same bits as plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.h"
#include "parallel/pool.h"
#include "response/filter_bank.h"
#include "response/response.h"

namespace {

using namespace qv::response;
using qv::simd::target;

// The bits of a double, so that a zero's sign counts too.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Whether a and b are the same bits, pos and neg; names the first that is not.
::testing::AssertionResult same_bits(const std::vector<peak_pair>& a, const std::vector<peak_pair>& b)
{
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " peaks against " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (bits(a[i].pos) != bits(b[i].pos) || bits(a[i].neg) != bits(b[i].neg))
            return ::testing::AssertionFailure() << "oscillator " << i << ": " << a[i].pos << ", " << a[i].neg
                                                 << " against " << b[i].pos << ", " << b[i].neg;
    }
    return ::testing::AssertionSuccess();
}

// A record of n samples: a decaying chirp with some noise, as a shock record.
std::vector<double> test_record(int n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    unsigned state = 987654321u;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = i / 1000.0;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        x[static_cast<std::size_t>(i)] = std::exp(-3 * t) * std::sin(2 * 3.14159 * (20 + 150 * t) * t) + 0.2 * noise;
    }
    return x;
}

// Oscillators from fn / fs = 0.01 to 0.4 (fs = 1 here) and damping ratios
// from 0 to 0.3, mixed so that neighbouring lanes differ.
std::vector<sdof_coeffs> test_bank(int count)
{
    std::vector<sdof_coeffs> c;
    const double zetas[] = {0.05, 0.0, 0.3, 0.01, 0.1};
    for (int i = 0; i < count; ++i) {
        const double fn = 0.01 * std::pow(40.0, (i % 23) / 22.0);
        c.push_back(ramp_invariant(fn, zetas[i % 5], 1.0));
    }
    return c;
}

std::vector<peak_pair> bank_peaks(const std::vector<sdof_coeffs>& c, const std::vector<double>& x, peak_track track,
                                  target path)
{
    std::vector<peak_pair> p(c.size());
    filter_bank(c, x, p, track, path);
    return p;
}

// Largest relative difference between two sets of peaks (both halves).
double worst_difference(const std::vector<peak_pair>& a, const std::vector<peak_pair>& b)
{
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::fabs(a[i].pos - b[i].pos) / std::max(1e-300, std::fabs(b[i].pos)));
        worst = std::max(worst, std::fabs(a[i].neg - b[i].neg) / std::max(1e-300, std::fabs(b[i].neg)));
    }
    return worst;
}

// Portable: the same operations as plain in the same order, so the same bits.
// AVX2 and AVX-512: the two products of the past responses fused into
// multiply-adds, one rounding fewer a term. The differences, 1e-16 of |d| a
// step (d = y - x, of the size of y and x), are carried forward by the
// recursion with a gain of at most 1 / sin K (K = 2 pi fn / fs, here 0.063 at
// the least: 16) over the oscillator's memory, 1 / (zeta K) steps, or the
// whole record when undamped (1000 steps). As a random walk that is
// 1e-16 * 16 * sqrt(1000) = 5e-14: within 1e-12 with room. Every path that
// this build and this processor run, over every chunk boundary too.
TEST(filter_bank, every_path_matches_the_plain_twin)
{
    const std::vector<double> record = test_record(1000);
    double worst = 0;
    for (const peak_track track : {peak_track::both, peak_track::maximax}) {
        for (int count = 1; count <= 70; ++count) {
            const std::vector<sdof_coeffs> c = test_bank(count);
            for (const int n : {0, 1, 2, 3, 7, 127, 128, 129, 1000}) {
                const std::vector<double> x(record.begin(), record.begin() + n);
                const auto plain = bank_peaks(c, x, track, target::plain);
                ASSERT_TRUE(same_bits(bank_peaks(c, x, track, target::portable), plain))
                    << count << " oscillators, " << n << " samples";
                for (const target path : qv::simd::supported_targets()) {
                    if (path == target::plain || path == target::portable) continue;
                    worst = std::max(worst, worst_difference(bank_peaks(c, x, track, path), plain));
                }
            }
        }
    }
    EXPECT_LE(worst, 1e-12);
}

// A path that cannot run here is refused loudly, not skipped: every entry
// point throws (a target outside the list stands for one that this processor
// or build lacks, where all four run).
TEST(filter_bank, a_path_that_cannot_run_is_refused)
{
    const std::vector<double> x = test_record(50);
    const std::vector<sdof_coeffs> c = test_bank(3);
    const double fn[] = {10.0};
    std::vector<target> refused;
    for (const target t : qv::simd::all_targets)
        if (!qv::simd::supported(t)) refused.push_back(t);
    refused.push_back(static_cast<target>(7));
    for (const target t : refused) {
        std::vector<peak_pair> p(c.size());
        EXPECT_THROW(filter_bank(c, x, p, peak_track::both, t), std::invalid_argument);
        EXPECT_THROW(shock_response(x, 1000, fn, bank_options{}, t), std::invalid_argument);
        EXPECT_THROW(interpolator(upsampling, t), std::invalid_argument);
    }
}

// The maximax tracking gives the larger of the two peaks of the full tracking.
TEST(filter_bank, maximax_tracking_is_the_larger_peak)
{
    const std::vector<double> x = test_record(500);
    const std::vector<sdof_coeffs> c = test_bank(40);
    for (const target path : qv::simd::supported_targets()) {
        const auto both = bank_peaks(c, x, peak_track::both, path);
        const auto mm = bank_peaks(c, x, peak_track::maximax, path);
        for (std::size_t i = 0; i < c.size(); ++i) {
            EXPECT_EQ(mm[i].pos, both[i].maximax());
            EXPECT_EQ(mm[i].neg, both[i].maximax());
        }
    }
}

// Each call starts the oscillators at rest and raises the given peaks: peaks
// above the response stay, peaks of 0 become the response's.
TEST(filter_bank, peaks_are_raised_not_replaced)
{
    const std::vector<double> x = test_record(300);
    const std::vector<sdof_coeffs> c = test_bank(10);
    const auto fresh = bank_peaks(c, x, peak_track::both, target::plain);
    std::vector<peak_pair> p(c.size(), peak_pair{1e9, 1e9});
    filter_bank(c, x, p, peak_track::both, target::plain);
    for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_GT(fresh[i].pos, 0);
        EXPECT_GT(fresh[i].neg, 0);
        EXPECT_EQ(p[i].pos, 1e9);
        EXPECT_EQ(p[i].neg, 1e9);
    }
}

// Results are bit-identical whatever the number of threads (0: one per core),
// with groups at several upsampling factors. The record is long enough to be
// shared among three threads at least (the bank's grain: 2e5 oscillator steps).
TEST(shock_response, threads_give_the_same_bits)
{
    const std::vector<double> x = test_record(2000);
    std::vector<double> fn;
    for (double f = 5; f <= 400; f *= 1.0594630943592953) fn.push_back(f);
    bank_options opt;
    const auto one = shock_response(x, 1000, fn, opt);
    for (const int threads : {0, 2, 5}) {
        qv::parallel::pool pool(threads > 0 ? static_cast<unsigned>(threads) : qv::usable_processors());
        opt.pool = &pool;
        const auto more = shock_response(x, 1000, fn, opt);
        for (std::size_t i = 0; i < fn.size(); ++i) {
            EXPECT_EQ(more[i].pos, one[i].pos) << threads << " threads, fn " << fn[i];
            EXPECT_EQ(more[i].neg, one[i].neg) << threads << " threads, fn " << fn[i];
        }
    }
}

// Several records at once (a record of several channels) give each record's
// own peaks, the same bits, whatever the records' count and lengths and the
// threads (0: one per core), an empty record among them; and the maximax
// tracked alone is the larger of the two peaks tracked apart, the same bits.
TEST(shock_responses, give_each_record_its_own_peaks)
{
    std::vector<std::vector<double>> records = {test_record(2000), test_record(700), {}, test_record(1500)};
    for (double& v : records[3]) v *= -0.5;
    std::vector<double> fn;
    for (double f = 5; f <= 400; f *= 1.0594630943592953) fn.push_back(f);
    bank_options opt;
    std::vector<std::vector<peak_pair>> alone;
    for (const auto& x : records) alone.push_back(shock_response(x, 1000, fn, opt));
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
        const std::vector<std::span<const double>> some(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
        for (const int threads : {0, 1, 2, 3, 5}) {
            qv::parallel::pool pool(threads > 0 ? static_cast<unsigned>(threads) : qv::usable_processors());
            opt.pool = &pool;
            for (const peak_track track : {peak_track::both, peak_track::maximax}) {
                opt.track = track;
                const auto together = shock_responses(some, 1000, fn, opt);
                ASSERT_EQ(together.size(), count);
                for (std::size_t r = 0; r < count; ++r) {
                    for (std::size_t i = 0; i < fn.size(); ++i) {
                        const std::string where = std::to_string(count) + " records, " + std::to_string(threads) +
                                                  " threads, record " + std::to_string(r) + ", fn " + std::to_string(fn[i]);
                        if (track == peak_track::both) {
                            EXPECT_EQ(together[r][i].pos, alone[r][i].pos) << where;
                            EXPECT_EQ(together[r][i].neg, alone[r][i].neg) << where;
                        } else {
                            EXPECT_EQ(together[r][i].maximax(), alone[r][i].maximax()) << where;
                        }
                    }
                }
            }
            opt.track = peak_track::both;
        }
    }
}

// One oscillator, one answer: its peaks are the same bits whichever other
// natural frequencies are asked for with it (alone, every third, in reverse,
// among a hundred), on every path. The paths agree within 1e-10 here: the
// lowest oscillator, 1.3 Hz at the bank's 4 kHz (omega dt = 2.1e-3), has its
// poles within 5e-6 of 1, so a rounding of the recursion grows by up to
// 1/(omega dt)^2 = 2.3e5 before it decays; the bank's recursion, on
// d = y - x, rounds at the size of the record (17 times this oscillator's
// peak): 2.3e5 x 1.1e-16 x 17 = 4.3e-10 at worst, 1e-10 with the roundings
// as a random walk. (Linux gave 2.3e-11.)
TEST(shock_response, an_oscillator_gives_the_same_bits_whatever_the_others)
{
    const std::vector<double> x = test_record(3000);
    std::vector<double> grid;
    for (int i = 0; i < 100; ++i) grid.push_back(400 * std::pow(2.0, -i / 12.0));  // 400 Hz down, fs 1000
    qv::parallel::pool pool(2);
    bank_options opt;
    opt.pool = &pool;
    const std::vector<peak_pair> plain_all = shock_response(x, 1000, grid, opt, target::plain);
    for (const target path : qv::simd::supported_targets()) {
        const std::vector<peak_pair> all = shock_response(x, 1000, grid, opt, path);
        EXPECT_LE(worst_difference(all, plain_all), 1e-10) << qv::simd::name(path);
        for (std::size_t i = 0; i < grid.size(); i += 7) {
            const double alone[] = {grid[i]};
            const peak_pair p = shock_response(x, 1000, alone, opt, path)[0];
            EXPECT_EQ(p.pos, all[i].pos) << grid[i];
            EXPECT_EQ(p.neg, all[i].neg) << grid[i];
        }
        std::vector<double> thirds, reversed(grid.rbegin(), grid.rend());
        for (std::size_t i = 1; i < grid.size(); i += 3) thirds.push_back(grid[i]);
        const std::vector<peak_pair> some = shock_response(x, 1000, thirds, opt, path);
        const std::vector<peak_pair> back = shock_response(x, 1000, reversed, opt, path);
        for (std::size_t k = 0; k < thirds.size(); ++k) EXPECT_EQ(some[k].pos, all[1 + 3 * k].pos) << thirds[k];
        for (std::size_t k = 0; k < grid.size(); ++k) EXPECT_EQ(back[k].neg, all[grid.size() - 1 - k].neg) << grid[k];
    }
}

TEST(simd_target, names_and_support)
{
    for (const target t : qv::simd::all_targets) {
        target back = target::plain;
        EXPECT_TRUE(qv::simd::named(qv::simd::name(t), back)) << qv::simd::name(t);
        EXPECT_EQ(back, t);
    }
    target p = target::avx2;
    EXPECT_FALSE(qv::simd::named("sse", p));
    EXPECT_FALSE(qv::simd::named("", p));
    EXPECT_FALSE(qv::simd::named("AVX2", p));
    EXPECT_EQ(p, target::avx2);
    EXPECT_TRUE(qv::simd::supported(target::plain));
    EXPECT_TRUE(qv::simd::supported(target::portable));
    EXPECT_TRUE(qv::simd::supported(qv::simd::chosen()));
    EXPECT_EQ(qv::simd::supported_targets().back(), qv::simd::chosen())
        << "the fastest unless the environment names another";
}

// The interpolator's sums: the same bits on every path (each sum formed in
// the same order, products and sums rounded separately), for factors below 8
// and from 8 up (the two AVX-512 layouts), over every tail of the AVX-512
// loops (64 and 8 input samples); and the interpolator itself on the path
// its caller names.
TEST(filter_bank, interpolator_sums_are_the_same_bits_on_every_path)
{
    const std::vector<double> seg = test_record(300);
    for (const int L : {2, 3, 4, 8, 16}) {
        const std::size_t taps = static_cast<std::size_t>(L) * 2 * sinc_half;
        std::vector<double> h(taps), ht(taps);
        // Phase 0 the input itself (a single tap of 1), as in the interpolator.
        for (std::size_t k = 0; k < taps; ++k) h[k] = k < 2 * sinc_half ? (k == sinc_half - 1 ? 1.0 : 0.0) : std::sin(0.3 * static_cast<double>(k) + 0.1);
        for (std::size_t p = 0; p < static_cast<std::size_t>(L); ++p)
            for (std::size_t j = 0; j < 2 * sinc_half; ++j) ht[j * static_cast<std::size_t>(L) + p] = h[p * 2 * sinc_half + j];
        for (long count = 0; count <= 140; ++count) {
            std::vector<double> a(static_cast<std::size_t>(count * L));
            detail::interpolate(h.data(), ht.data(), L, seg.data(), count, a.data(), target::plain);
            for (const target path : qv::simd::supported_targets()) {
                std::vector<double> b(a.size());
                detail::interpolate(h.data(), ht.data(), L, seg.data(), count, b.data(), path);
                for (std::size_t i = 0; i < a.size(); ++i)
                    ASSERT_EQ(a[i], b[i]) << qv::simd::name(path) << ", L " << L << ", " << count << " samples, at " << i;
            }
        }
        const interpolator plain(L, target::plain);
        std::vector<double> want(700);
        plain.run(seg, 3, want);
        for (const target path : qv::simd::supported_targets()) {
            std::vector<double> got(want.size());
            interpolator(L, path).run(seg, 3, got);
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << qv::simd::name(path) << ", L " << L << ", at " << i;
        }
    }
}

// The AVX-512 scan of the maximax search against the scalar scan on the same
// responses: a group's chunk filled by the plain steps, then searched by
// each, with lanes near their peaks and lanes far below (the scan's skip),
// every tail of its vectors (1 to 32 lanes), the intervals searched and the
// carry to the next chunk the same.
TEST(filter_bank, maximax_scan_matches_the_scalar_scan)
{
    if (!qv::simd::supported(target::avx512)) GTEST_SKIP() << "no AVX-512 here";
    const std::vector<double> record = test_record(400);
    int searched_lanes = 0;
    for (int count = 1; count <= detail::group_lanes; ++count) {
        const std::vector<sdof_coeffs> c = test_bank(count);
        for (const int start : {0, 150}) {
            detail::bank_group g = detail::make_group(c);
            // Peaks from before the chunk: half the lanes far above it (no
            // interval to search), half at 0 (every interval may hold one).
            for (int l = 0; l < count; ++l) g.hi[l] = l % 2 == 0 ? 0.0 : 1e3;
            const std::span<const double> x(record.data() + start, detail::chunk_steps - 1);
            detail::run_group(g, x, peak_track::maximax, target::plain);
            detail::bank_group a = g, b = g;
            const int first = detail::y_history - 3 + (start == 0 ? 3 : 0);
            const int last = detail::y_history + detail::chunk_steps - 1 - 3;
            detail::search_rows(a, first, last, peak_track::maximax, target::plain);
            detail::search_rows(b, first, last, peak_track::maximax, target::avx512);
            for (int l = 0; l < detail::group_lanes; ++l) {
                ASSERT_EQ(bits(a.hi[l]), bits(b.hi[l])) << count << " lanes, lane " << l;
                ASSERT_EQ(bits(a.lo[l]), bits(b.lo[l])) << count << " lanes, lane " << l;
                ASSERT_EQ(a.carry[l], b.carry[l]) << count << " lanes, lane " << l;
                if (l < count && a.hi[l] != g.cmax[l] && a.hi[l] < 1e3) ++searched_lanes;
            }
        }
    }
    EXPECT_GT(searched_lanes, 100) << "the search raised few peaks between samples: the case is too weak";
}

}  // namespace
