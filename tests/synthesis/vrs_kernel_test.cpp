// The fast VRS kernel against its plain twin psd_vrs_reference, and both against
// the worked example of a two-point grid.
#include "oscillator/oscillator.h"
#include "synthesis/vrs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/steps.h"
#include "spectrum/grid.h"
#include "support.h"
#include "synthesis/synthesis.h"
#include "synthesis/vrs_kernel.h"

namespace qv {
namespace {

using simd::target;

// The bound the kernel promises against vrs_reference, relative, at every grid
// point. The result files carry 4 significant digits, so a difference of 1e-12
// changes a written digit only when a value lies within 1e-12 of a rounding
// boundary of the format.
constexpr double agreement = 1e-12;

// The paths this build and this processor run: plain and portable (the
// baseline copy of the portable loop) always, the AVX2 copy of that loop and
// the AVX-512 loop where present.
std::span<const target> paths() { return simd::supported_targets(); }

const char* path_name(target path) { return simd::name(path); }

// The state's grid, PSD, damping and peak factors as the kernel takes them.
vrs_input input_of(const analysis_state& st)
{
    const auto n = static_cast<std::size_t>(st.last + 1);
    vrs_input in{{st.freq, n}, {st.apsd_sam, n}, st.dam, {}};
    if (st.ims != 1) in.peak.each = {st.nsigma, n};
    return in;
}

// The fast kernel by `path` on the state's arrays, into vrs_samfine.
bool fast(analysis_state& st, target path, detail::vrs_workspace& ws = detail::thread_workspace())
{
    return detail::vrs_fast(input_of(st), {st.vrs_samfine, static_cast<std::size_t>(st.last + 1)}, ws, path);
}

// freq[0..n-1] from f0, each point the one before times the grid ratio, as the
// analysis grid is laid.
void lay_grid(analysis_state& st, double f0, long n)
{
    st.last = n - 1;
    st.freq[0] = f0;
    for (long i = 1; i < n; ++i) st.freq[i] = st.freq[i - 1] * grid_ratio;
}

enum class psd_kind {
    random,      // log-uniform from 1e-3 to 1 at every point: slopes of any size
    smooth,      // a Miles-like PSD, 1/f times a gentle ripple, as the synthesis makes
    zeros,       // random, with a third of the points 0 (single zeros and runs)
    all_zero,    // 0 everywhere: the VRS is exactly 0
    one_point,   // 0 everywhere but one point
    steep,       // neighbours jump by up to 1e12: huge slopes, extreme ratios
};

void fill_psd(analysis_state& st, psd_kind kind, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (long j = 0; j <= st.last; ++j) {
        double p = 0;
        switch (kind) {
        case psd_kind::random: p = std::pow(10.0, -3 * u(gen)); break;
        case psd_kind::smooth: p = (1 + 0.3 * std::sin(0.05 * static_cast<double>(j))) / st.freq[j]; break;
        case psd_kind::zeros:
            p = u(gen) < 0.33 ? 0 : std::pow(10.0, -3 * u(gen));
            if (j % 50 >= 40) p = 0;  // runs of zeros
            break;
        case psd_kind::all_zero: p = 0; break;
        case psd_kind::one_point: p = j == st.last / 2 ? 1e-2 : 0; break;
        case psd_kind::steep: p = std::pow(10.0, -12 * u(gen)); break;
        }
        st.apsd_sam[j] = p;
    }
}

// Peak factors: 3 (ims 1), or n-sigma values (any other ims) that differ
// from point to point.
void set_method(analysis_state& st, int ims)
{
    st.ims = ims;
    for (long i = 0; i <= st.last; ++i) st.nsigma[i] = std::sqrt(2 * std::log(st.freq[i] * 60 + 3));
}

// Relative difference, 0 when both are equal (both 0 included).
double rel_diff(double got, double want)
{
    if (got == want) return 0;
    return std::fabs(got - want) / std::fabs(want);
}

// Checks `st` on every path: the fast tables must apply, and vrs_samfine must
// agree with vrs_reference to `agreement` at every point. On failure names the
// worst point. Returns the worst relative difference found.
double check_against_reference(const analysis_state& st, const std::string& what)
{
    auto want = make_state();
    *want = st;
    vrs_reference(*want);
    double worst_all = 0;
    auto baseline = make_state();
    *baseline = st;
    EXPECT_TRUE(fast(*baseline, target::portable)) << what << ": tables refused";
    for (const target path : paths()) {
        auto got = make_state();
        *got = st;
        EXPECT_TRUE(fast(*got, path)) << what << ", " << path_name(path) << ": tables refused";
        // Both copies of the portable loop (plain and portable take the
        // baseline one) give the same bits: one source, no fused
        // multiply-add in either.
        if (path != target::avx512) {
            long differ = -1;
            for (long i = st.last; i >= 0; --i) {
                if (std::bit_cast<std::uint64_t>(got->vrs_samfine[i]) != std::bit_cast<std::uint64_t>(baseline->vrs_samfine[i]))
                    differ = i;
            }
            EXPECT_EQ(differ, -1) << what << ", " << path_name(path) << ": not the bits of the baseline copy from i = "
                                  << differ;
        }
        double worst = 0;
        long at = 0;
        bool finite_match = true;
        for (long i = 0; i <= st.last; ++i) {
            const double g = got->vrs_samfine[i];
            const double w = want->vrs_samfine[i];
            if (std::isfinite(g) != std::isfinite(w)) finite_match = false;
            const double d = rel_diff(g, w);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_TRUE(finite_match) << what << ", " << path_name(path) << ": finite in one, not the other";
        EXPECT_LE(worst, agreement) << what << ", " << path_name(path) << ": worst at i = " << at
                                    << " (" << st.freq[at] << " Hz): " << got->vrs_samfine[at]
                                    << " against " << want->vrs_samfine[at];
        if (!(worst <= worst_all)) worst_all = worst;
    }
    return worst_all;
}

// --- The worked example: hand calculation --------------------------------

// dam 0.05, grid 100 Hz and 100 * 2^(1/12) Hz, PSD 0.01 G^2/Hz at both,
// three-sigma: at i = 0 the response PSD is 1.01 and 0.385646 G^2/Hz, slope
// -16.6681, mean square 3.83852 G^2, VRS 5.87764 G; at i = 1, 0.484771 and
// 1.01 G^2/Hz, slope 12.7078, mean square 4.26975 G^2, VRS 6.19901 G. The
// figures carry 6 digits: 1e-5 relative.
TEST(vrs_worked_example, two_point_grid)
{
    auto st = make_state();
    lay_grid(*st, 100, 2);
    st->dam = 0.05;
    st->ims = 1;
    st->apsd_sam[0] = 0.01;
    st->apsd_sam[1] = 0.01;
    auto plain = make_state();
    *plain = *st;
    vrs_reference(*plain);
    vrs_sample(*st);
    const double want[2] = {5.87764, 6.19901};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(plain->vrs_samfine[i], want[i], 1e-5 * want[i]) << "vrs_reference at i = " << i;
        EXPECT_NEAR(st->vrs_samfine[i], want[i], 1e-5 * want[i]) << "vrs_sample at i = " << i;
    }
}

// At resonance the power transmissibility is 1 + Q^2 = 1 + 1/(4 dam^2): 101
// for dam 0.05. A PSD at one point alone leaves every segment with a zero end,
// so the VRS is 0; the plain segment integral of a flat response R over
// f0..f1 (slope 0) is R (f1 - f0).
TEST(vrs_worked_example, segment_integral_forms)
{
    EXPECT_DOUBLE_EQ(segment_integral(2, 2, 100, 150), 100.0);
    // Slope exactly -1: R f constant, integral R0 f0 ln(f1/f0).
    EXPECT_DOUBLE_EQ(segment_integral(3, 1.5, 10, 20), 30 * std::log(2.0));
    // A zero end adds exactly 0, both ends 0 as well.
    EXPECT_EQ(segment_integral(0, 1, 10, 20), 0.0);
    EXPECT_EQ(segment_integral(1, 0, 10, 20), 0.0);
    EXPECT_EQ(segment_integral(0, 0, 10, 20), 0.0);
}

// --- The fast kernel against the plain one -------------------------------

struct kernel_case {
    const char* name;
    double f0;   // first grid frequency (Hz)
    long n;      // grid points
    double dam;
    int ims;
    psd_kind psd;
};

// Shown by its name in test listings.
void PrintTo(const kernel_case& c, std::ostream* os) { *os << c.name; }

class kernel_cases : public ::testing::TestWithParam<kernel_case> {};

TEST_P(kernel_cases, agrees_with_the_plain_formulation)
{
    const kernel_case& c = GetParam();
    auto st = make_state();
    lay_grid(*st, c.f0, c.n);
    st->dam = c.dam;
    set_method(*st, c.ims);
    fill_psd(*st, c.psd, 7);
    const double worst = check_against_reference(*st, c.name);
    std::printf("%s: worst relative difference %.3g\n", c.name, worst);
}

INSTANTIATE_TEST_SUITE_P(
    grids, kernel_cases,
    ::testing::Values(
        // Block boundaries of the kernel (512 segments) and just beside them.
        kernel_case{"block_511_segments", 10, 512, 0.05, 1, psd_kind::random},
        kernel_case{"block_512_segments", 10, 513, 0.05, 1, psd_kind::random},
        kernel_case{"block_513_segments", 10, 514, 0.05, 2, psd_kind::random},
        kernel_case{"two_blocks_and_one", 10, 1026, 0.05, 1, psd_kind::random},
        // Damping from 0.005 to 0.5 on longer grids, both peak factors.
        kernel_case{"dam_0_005_random", 1, 1000, 0.005, 1, psd_kind::random},
        kernel_case{"dam_0_005_smooth", 1, 1000, 0.005, 2, psd_kind::smooth},
        kernel_case{"dam_0_5_random", 1, 1000, 0.5, 1, psd_kind::random},
        kernel_case{"dam_0_5_zeros", 1, 1000, 0.5, 2, psd_kind::zeros},
        kernel_case{"dam_0_05_steep", 1, 600, 0.05, 1, psd_kind::steep},
        kernel_case{"dam_0_005_steep", 1, 600, 0.005, 1, psd_kind::steep},
        // Zero PSD values.
        kernel_case{"zeros_and_runs", 10, 300, 0.05, 1, psd_kind::zeros},
        kernel_case{"all_zero", 10, 300, 0.05, 1, psd_kind::all_zero},
        kernel_case{"one_nonzero_point", 10, 300, 0.05, 1, psd_kind::one_point},
        // Awkward starting frequencies and long grids.
        kernel_case{"start_1e_minus_3", 0.001, 2000, 0.05, 1, psd_kind::random},
        kernel_case{"start_1e_minus_300", 1e-300, 1500, 0.05, 1, psd_kind::smooth},
        kernel_case{"start_1e250_to_the_top", 1e250, 2300, 0.05, 1, psd_kind::smooth},
        kernel_case{"start_0_3_long", 0.3, 4000, 0.05, 1, psd_kind::smooth},
        kernel_case{"longest_6000", 1, 6000, 0.005, 2, psd_kind::random}),
    test::case_name{});

// Every remainder length of the vector loops (8 and 16 pairs) and both ends of
// the grid, for small grids on both paths and both peak factors.
TEST(kernel_tails, every_grid_from_2_to_70_points)
{
    double worst = 0;
    for (long n = 2; n <= 70; ++n) {
        for (const double dam : {0.005, 0.05, 0.5}) {
            auto st = make_state();
            lay_grid(*st, 20, n);
            st->dam = dam;
            set_method(*st, n % 2 == 0 ? 1 : 2);
            fill_psd(*st, n % 3 == 0 ? psd_kind::zeros : psd_kind::random, static_cast<unsigned>(n));
            const double w = check_against_reference(*st, "n = " + std::to_string(n) + ", dam = " + std::to_string(dam));
            if (w > worst) worst = w;
        }
    }
    std::printf("worst relative difference over the small grids: %.3g\n", worst);
}

// Slopes at the edges of the logarithmic band, and exactly -1 (where the
// power-law form would divide 0 by 0): a PSD built so that the response of one
// oscillator has these slopes segment by segment.
TEST(kernel_band, slopes_at_and_beside_minus_one)
{
    const double slopes[] = {-1.0, -1.0001 - 1e-8, -1.0001 + 1e-8, -0.9999 - 1e-8, -0.9999 + 1e-8, -1.00005};
    for (const double slope : slopes) {
        auto st = make_state();
        lay_grid(*st, 50, 120);
        st->dam = 0.05;
        st->ims = 1;
        const long i = 60;
        // Response PSD opsd_j = apsd_j trans_ij with opsd running as f^slope.
        for (long j = 0; j <= st->last; ++j) {
            const double rho = st->freq[j] / st->freq[i];
            const double tdr = 2 * st->dam * rho;
            const double trans = (1 + tdr * tdr) / ((1 - rho * rho) * (1 - rho * rho) + tdr * tdr);
            st->apsd_sam[j] = std::pow(st->freq[j] / st->freq[i], slope) / trans;
        }
        check_against_reference(*st, "slope " + std::to_string(slope));
    }
}

// Overflow and underflow at the edges of a double: the fast path must give a
// finite value exactly where the plain one does (the program refuses to write
// non-finite results), and agree where both are finite.
TEST(kernel_extremes, finite_where_the_plain_one_is)
{
    struct extreme {
        const char* name;
        double f0;
        long n;
        double dam;
        double psd_scale;
    };
    const extreme rows[] = {
        {"huge_psd", 1, 200, 0.05, 1e300},
        {"tiny_psd", 1, 200, 0.05, 1e-300},
        {"span_1e100_small_damping", 1, 3990, 0.005, 1},  // transmissibility underflows far above resonance
        {"top_of_the_range", 1e300, 100, 0.05, 1e-300},
        {"response_times_frequency_overflows", 1e250, 2300, 0.05, 1},
        {"psd_near_the_subnormals", 1e-300, 100, 0.05, 1e-10},
    };
    for (const extreme& r : rows) {
        auto st = make_state();
        lay_grid(*st, r.f0, r.n);
        st->dam = r.dam;
        st->ims = 1;
        fill_psd(*st, psd_kind::random, 3);
        for (long j = 0; j <= st->last; ++j) st->apsd_sam[j] *= r.psd_scale;
        auto plain = make_state();
        *plain = *st;
        vrs_reference(*plain);
        auto fast = make_state();
        *fast = *st;
        vrs_sample(*fast);
        double worst = 0;
        for (long i = 0; i <= st->last; ++i) {
            const double g = fast->vrs_samfine[i];
            const double w = plain->vrs_samfine[i];
            ASSERT_EQ(std::isfinite(g), std::isfinite(w)) << r.name << " at i = " << i << ": " << g << " against " << w;
            if (std::isfinite(w)) worst = std::fmax(worst, rel_diff(g, w));
        }
        EXPECT_LE(worst, agreement) << r.name;
    }
}

// Where the tables cannot stand for the plain formulation, vrs_sample computes
// exactly as vrs_reference does: the same bits, not-a-number values included.
TEST(kernel_fallback, computes_the_plain_way)
{
    struct fallback {
        const char* name;
        void (*prepare)(analysis_state&);
    };
    const fallback rows[] = {
        {"single_point", [](analysis_state& st) { lay_grid(st, 10, 1); }},
        {"octave_grid",
         [](analysis_state& st) {
             lay_grid(st, 10, 40);
             for (long i = 1; i <= st.last; ++i) st.freq[i] = st.freq[i - 1] * 2;
         }},
        {"one_point_moved",
         [](analysis_state& st) {
             lay_grid(st, 10, 40);
             st.freq[20] *= 1 + 1e-9;
         }},
        {"subnormal_start", [](analysis_state& st) { lay_grid(st, 1e-310, 40); }},
        {"damping_1e_minus_200", [](analysis_state& st) {
             lay_grid(st, 10, 40);
             st.dam = 1e-200;  // transmissibility 1 + 1/(4 dam^2) overflows at resonance
         }},
        {"damping_1e150", [](analysis_state& st) {
             lay_grid(st, 10, 300);
             st.dam = 1e150;  // (2 dam rho)^2 overflows in numerator and denominator: not a number
             fill_psd(st, psd_kind::random, 5);
         }},
        {"negative_psd", [](analysis_state& st) {
             lay_grid(st, 10, 40);
             st.apsd_sam[5] = -1e-3;
         }},
        {"not_a_number_psd", [](analysis_state& st) {
             lay_grid(st, 10, 40);
             st.apsd_sam[7] = std::numeric_limits<double>::quiet_NaN();
         }},
        {"infinite_psd", [](analysis_state& st) {
             lay_grid(st, 10, 40);
             st.apsd_sam[9] = std::numeric_limits<double>::infinity();
         }},
    };
    for (const fallback& r : rows) {
        auto st = make_state();
        st->dam = 0.05;
        st->ims = 1;
        lay_grid(*st, 10, 40);
        fill_psd(*st, psd_kind::random, 5);
        r.prepare(*st);
        for (const target path : paths()) {
            auto probe = make_state();
            *probe = *st;
            EXPECT_FALSE(fast(*probe, path)) << r.name << ", " << path_name(path);
        }
        auto plain = make_state();
        *plain = *st;
        vrs_reference(*plain);
        vrs_sample(*st);
        for (long i = 0; i <= st->last; ++i) {
            const double g = st->vrs_samfine[i];
            const double w = plain->vrs_samfine[i];
            ASSERT_TRUE(g == w || (std::isnan(g) && std::isnan(w))) << r.name << " at i = " << i << ": " << g
                                                                   << " against " << w;
        }
    }
}

// A second call on an unchanged state gives the same bits; values beyond last
// are neither read nor written; a changed damping or grid rebuilds the tables.
TEST(kernel_state, repeatable_and_confined_to_the_grid)
{
    auto st = make_state();
    lay_grid(*st, 10, 100);
    st->dam = 0.05;
    st->ims = 1;
    fill_psd(*st, psd_kind::random, 11);
    for (long i = 100; i < 110; ++i) {
        st->vrs_samfine[i] = -7;
        st->apsd_sam[i] = std::numeric_limits<double>::quiet_NaN();
        st->freq[i] = std::numeric_limits<double>::quiet_NaN();
    }
    vrs_sample(*st);
    std::vector<double> first(st->vrs_samfine, st->vrs_samfine + 100);
    vrs_sample(*st);
    for (long i = 0; i < 100; ++i) ASSERT_EQ(st->vrs_samfine[i], first[static_cast<std::size_t>(i)]) << "i = " << i;
    for (long i = 100; i < 110; ++i) ASSERT_EQ(st->vrs_samfine[i], -7) << "i = " << i;

    // The same state with another damping, then another grid: the kept tables
    // must not be reused.
    st->dam = 0.1;
    check_against_reference(*st, "damping changed");
    vrs_sample(*st);
    lay_grid(*st, 13, 100);
    check_against_reference(*st, "grid changed");
}

// The kernel's workspace holds the grid of the run, not the capacity of the
// state; it grows for a larger grid, and a smaller one after it reuses it.
// Every evaluation on the way agrees with the plain one.
TEST(kernel_workspace, sized_to_the_grid_and_reused)
{
    for (const target path : paths()) {
        detail::vrs_workspace ws;
        // grid points, then the points the workspace holds after the evaluation
        const long steps[][2] = {{121, 121}, {700, 700}, {40, 700}, {121, 700}};
        for (const auto& [n, held] : steps) {
            auto st = make_state();
            lay_grid(*st, 10, n);
            st->dam = 0.05;
            st->ims = 1;
            fill_psd(*st, psd_kind::smooth, 5);
            auto want = make_state();
            *want = *st;
            vrs_reference(*want);
            ASSERT_TRUE(fast(*st, path, ws)) << n << " points, " << path_name(path);
            EXPECT_EQ(ws.points, held) << n << " points";
            for (long i = 0; i < n; ++i) {
                ASSERT_LE(rel_diff(st->vrs_samfine[i], want->vrs_samfine[i]), agreement)
                    << n << " points, " << path_name(path) << ", i = " << i;
            }
        }
    }
}

// The array form that quorvane-report calls, on vectors of its own: the same
// bits as the dialogue's steps on the state, for both methods and both twins.
TEST(kernel_arrays, the_same_as_the_steps_on_the_state)
{
    for (const int ims : {1, 2}) {
        auto st = make_state();
        lay_grid(*st, 20, 150);
        st->dam = 0.05;
        fill_psd(*st, psd_kind::smooth, 3);
        set_method(*st, ims);
        const std::vector<double> freq(st->freq, st->freq + 150);
        const std::vector<double> psd(st->apsd_sam, st->apsd_sam + 150);
        const std::vector<double> factors(st->nsigma, st->nsigma + 150);
        vrs_input in{freq, psd, 0.05, {}};
        if (ims != 1) in.peak.each = factors;
        std::vector<double> vrs(150), plain(150);
        psd_vrs(in, vrs);
        psd_vrs_reference(in, plain);
        auto twin = make_state();
        *twin = *st;
        vrs_sample(*st);
        vrs_reference(*twin);
        for (std::size_t i = 0; i < 150; ++i) {
            ASSERT_EQ(vrs[i], st->vrs_samfine[i]) << "ims " << ims << ", i = " << i;
            ASSERT_EQ(plain[i], twin->vrs_samfine[i]) << "ims " << ims << ", i = " << i;
        }
    }
}

}  // namespace
}  // namespace qv
