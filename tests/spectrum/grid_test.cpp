#include "oscillator/oscillator.h"
#include "spectrum/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "quorvane/steps.h"
#include "support.h"

namespace qv {
namespace {

struct point {
    double f, a;
};

// A state with the input table `table`, a trace file, and the method set.
state_ptr state_with(const std::vector<point>& table, int ims = 1, double dur = 0)
{
    auto st = make_state();
    for (const point& p : table) {
        st->f_ref[st->n_ref] = p.f;
        st->a_ref[st->n_ref] = p.a;
        st->lastf = p.f;
        st->line_ref[st->n_ref] = st->n_ref + 1;
        ++st->n_ref;
    }
    st->ims = ims;
    st->dur = dur;
    st->dam = 0.05;
    st->q = 10;
    st->pFile[3] = test::anonymous_file();
    std::snprintf(st->filename[0], name_size, "srs.txt");
    std::snprintf(st->filename[3], name_size, "srs.int");
    return st;
}

// The table `table` as the grid's room takes it, each point on its own line.
struct srs_arrays {
    std::vector<double> freq, accel;
    std::vector<long> line;
    explicit srs_arrays(const std::vector<point>& table)
    {
        for (const point& p : table) {
            freq.push_back(p.f);
            accel.push_back(p.a);
            line.push_back(static_cast<long>(line.size()) + 1);
        }
    }
    spectrum::srs_view view() const { return {freq, accel, line, "srs.txt"}; }
};

// `refusal` begins with "\n\n Input Error. " and `message`, on one line.
void expect_refusal(const std::string& refusal, const std::string& message)
{
    const std::string expected = "\n\n Input Error. " + message;
    EXPECT_EQ(refusal.substr(0, expected.size()), expected);
    EXPECT_EQ(refusal.find('\n', 2), std::string::npos) << refusal;
}

struct laid_grid {
    std::string console;
    std::vector<std::string> rows;  // trace rows, line end included
};

laid_grid lay(analysis_state& st)
{
    testing::internal::CaptureStdout();
    interp_sam(st);
    laid_grid g{testing::internal::GetCapturedStdout(), {}};
    const std::string trace = test::contents_of(st.pFile[3]);
    for (std::size_t start = 0; start < trace.size();) {
        const std::size_t end = trace.find('\n', start);
        g.rows.push_back(trace.substr(start, end - start + 1));
        start = end + 1;
    }
    return g;
}

TEST(interp_sam, power_law_segment_of_slope_2)
{
    // (10 Hz, 1 G) to (20 Hz, 4 G): slope 2, so the target is (f/10)^2. Twelve
    // steps of the rounded ratio land on 20.000000000000014, just above lastf.
    auto st = state_with({{10, 1}, {20, 4}});
    const laid_grid g = lay(*st);
    EXPECT_EQ(st->last, 12);
    EXPECT_EQ(st->freq[12], 20.000000000000014);
    EXPECT_EQ(g.console, "\n  freq[last]=      20   lastf=      20 \n");
    ASSERT_EQ(g.rows.size(), 12u);
    EXPECT_EQ(g.rows[0], "      10.595 \t     1.1225 \n");
    EXPECT_EQ(g.rows[11], "          20 \t     3.5636 \n");  // repeats grid point 11, not the 4 G
    for (long i = 1; i <= 11; ++i) {
        const double expected = (st->freq[i] / 10) * (st->freq[i] / 10);
        EXPECT_NEAR(st->vrs[i], expected, 1e-14 * expected) << "grid point " << i;
    }
    EXPECT_EQ(st->vrs[0], 1);
}

TEST(interp_sam, wide_segment)
{
    auto st = state_with({{10, 1}, {2000, 20}});
    const laid_grid g = lay(*st);
    EXPECT_EQ(st->last, 92);
    EXPECT_EQ(g.console, "\n  freq[last]=    2032   lastf=    2000 \n");
    ASSERT_EQ(g.rows.size(), 92u);
    EXPECT_EQ(g.rows[90], "      1917.8 \t     19.531 \n");
    EXPECT_EQ(g.rows[91], "      2031.9 \t     19.531 \n");
}

TEST(interp_sam, grid_point_equal_to_the_last_frequency)
{
    // The second frequency is the very double that the first grid step gives:
    // it does not end the grid, takes the point's 2 G, and the next point repeats it.
    auto st = state_with({{10, 1}, {10 * grid_ratio, 2}});
    const laid_grid g = lay(*st);
    EXPECT_EQ(st->last, 2);
    EXPECT_EQ(st->vrs[1], 2);
    EXPECT_EQ(st->vrs[2], 2);
    EXPECT_EQ(g.rows[1], "      11.225 \t          2 \n");
}

TEST(interp_sam, single_point_and_descending_points)
{
    auto single = state_with({{50, 3}});
    EXPECT_EQ(lay(*single).rows, std::vector<std::string>{"      52.973 \t          0 \n"});
    EXPECT_EQ(single->last, 1);

    auto descending = state_with({{100, 5}, {10, 1}});
    const laid_grid g = lay(*descending);
    EXPECT_EQ(descending->last, 1);
    EXPECT_EQ(descending->vrs[1], 5);
    EXPECT_EQ(g.rows, std::vector<std::string>{"      105.95 \t          5 \n"});
}

TEST(interp_sam, peak_factors)
{
    // sqrt(2 ln(10 * 60)) = 3.57690..., sqrt(2 ln(100 * 60)) = 4.17122...
    for (const auto& [f0, expected] : {std::pair{10.0, 3.5769}, std::pair{100.0, 4.1712}}) {
        auto st = state_with({{f0, 1}, {2 * f0, 2}}, 2, 60);
        lay(*st);
        EXPECT_NEAR(st->nsigma[0], expected, 5e-5);  // five digits quoted
        EXPECT_GT(st->nsigma[st->last], st->nsigma[0]);
    }
    auto three_sigma = state_with({{10, 1}, {20, 2}}, 1, 0);
    lay(*three_sigma);
    for (long i = 0; i <= three_sigma->last; ++i) EXPECT_EQ(three_sigma->nsigma[i], 0);
}

TEST(interp_sam, grid_of_833_octaves_fits_the_arrays)
{
    // 9999 steps of 2^(1/12) span 10^250.8: 1 Hz to 1e250 Hz fits, 1e251 Hz does not.
    auto st = state_with({{1, 1}, {1e250, 1}});
    lay(*st);
    EXPECT_LT(st->last, capacity);
    EXPECT_GT(st->freq[st->last], 1e250);
}

struct grid_refusal {
    const char* name;
    std::vector<point> table;
    const char* message;
};

void PrintTo(const grid_refusal& row, std::ostream* os) { *os << row.name; }

class grid_refusals : public ::testing::TestWithParam<grid_refusal> {};

TEST_P(grid_refusals, are_returned_before_the_grid_is_laid)
{
    const grid_refusal& r = GetParam();
    const srs_arrays srs(r.table);
    std::vector<double> freq{1, 2};
    std::string refusal;
    EXPECT_FALSE(spectrum::lay_analysis_grid(srs.view(), freq, refusal));
    EXPECT_TRUE(freq.empty());
    expect_refusal(refusal, r.message);
}

INSTANTIATE_TEST_SUITE_P(
    grids, grid_refusals,
    ::testing::Values(
        grid_refusal{"beyond_capacity", {{1, 1}, {1e251, 1}}, "The frequencies run from 1 Hz to 1e+251 Hz, more than the 9999"},
        grid_refusal{"beyond_the_largest_double", {{1.7e308, 1}, {1.7e308, 2}}, "The last frequency 1.7e+308 Hz is too high"},
        // The synthesis squares the accelerations: 3e-159 G gave a PSD of subnormal
        // numbers and zeros, 1e308 G an overflow, each after the work.
        grid_refusal{"acceleration_too_small", {{10, 1}, {100, 3e-159}, {1000, 1}},
                     "The acceleration 3e-159 G on line 2 of srs.txt is too small: an acceleration must be 0 or"
                     " from 1e-130 G to 1e+130 G, for the synthesis works with its square in double precision."
                     " Check the value on that line."},
        grid_refusal{"acceleration_subnormal", {{10, 1}, {100, 1e-320}}, "The acceleration 9.99989e-321 G on line 2"},
        grid_refusal{"acceleration_too_large", {{10, 1e308}, {100, 1}}, "The acceleration 1e+308 G on line 1 of srs.txt is too large"},
        grid_refusal{"acceleration_just_too_small", {{10, 1}, {100, 9.9e-131}}, "The acceleration 9.9e-131 G on line 2"},
        grid_refusal{"frequency_too_low", {{1e-300, 1}, {1, 1}},
                     "The frequency 1e-300 Hz on line 1 of srs.txt is too low: a frequency must be 0 (taken as"
                     " 0.001 Hz) or at least 1e-290 Hz, for the grid is laid in double precision. Check the value"
                     " on that line."},
        grid_refusal{"frequency_subnormal", {{4.9e-324, 1}, {1, 1}}, "The frequency 4.94066e-324 Hz on line 1"}),
    test::case_name{});

// A target without a defined value is refused once the grid is laid, by the
// interpolation itself: the dialogue writes its trace only after it, so that
// the trace never holds "nan".
class undefined_targets : public ::testing::TestWithParam<grid_refusal> {};

TEST_P(undefined_targets, are_returned_by_the_interpolation)
{
    const grid_refusal& r = GetParam();
    const srs_arrays srs(r.table);
    std::vector<double> freq, target;
    std::string refusal;
    ASSERT_TRUE(spectrum::lay_analysis_grid(srs.view(), freq, refusal)) << refusal;
    EXPECT_FALSE(spectrum::target_on_grid(srs.view(), freq, target, refusal));
    expect_refusal(refusal, r.message);
}

INSTANTIATE_TEST_SUITE_P(
    targets, undefined_targets,
    ::testing::Values(
        grid_refusal{"zero_then_nonzero", {{10, 0}, {100, 10}}, "The SRS has no defined value at 10.59"},
        grid_refusal{"zero_then_zero", {{10, 0}, {100, 0}}, "The SRS has no defined value at 10.59"},
        // Grid point 12, 20.000000000000014 Hz, is the first above the 0 G point.
        grid_refusal{"zero_inside_the_table", {{10, 1}, {20, 0}, {100, 10}},
                     "The SRS has no defined value at 20 Hz"}),
    test::case_name{});

struct target_case {
    const char* name;
    std::vector<point> table;
    int ims;
    double dur;
    const char* message;  // nullptr: accepted
};

void PrintTo(const target_case& row, std::ostream* os) { *os << row.name; }

class target_checks : public ::testing::TestWithParam<target_case> {};

TEST_P(target_checks, refuse_what_gives_no_defined_psd)
{
    const target_case& c = GetParam();
    const srs_arrays srs(c.table);
    std::vector<double> freq, target, nsigma;
    std::string refusal;
    ASSERT_TRUE(spectrum::lay_analysis_grid(srs.view(), freq, refusal)) << refusal;
    ASSERT_TRUE(spectrum::target_on_grid(srs.view(), freq, target, refusal)) << refusal;
    if (c.ims != 1) {
        for (const double f : freq) nsigma.push_back(nsigma_factor(f, c.dur));
    }
    const bool accepted = spectrum::check_target(srs.view(), {freq, target, nsigma}, 0.05, 10, c.dur, refusal);
    if (c.message == nullptr) {
        EXPECT_TRUE(accepted) << refusal;
        EXPECT_EQ(refusal, "");
        return;
    }
    EXPECT_FALSE(accepted);
    expect_refusal(refusal, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    targets, target_checks,
    ::testing::Values(
        target_case{"realistic", {{10, 10}, {2000, 1000}}, 1, 0, nullptr},
        target_case{"zero_at_the_upper_end", {{10, 10}, {100, 10}, {200, 0}}, 1, 0, nullptr},
        target_case{"single_point", {{50, 3}}, 1, 0, "The SRS needs at least two points"},
        target_case{"repeated_frequency", {{50, 3}, {50, 4}}, 1, 0, nullptr},  // the point above repeats 3 G
        // At dam 0.05 the transmissibility is overflow over overflow beyond a frequency ratio of 1.3e155.
        target_case{"widest_grid", {{1, 10}, {1e155, 10}}, 1, 0, nullptr},
        target_case{"grid_too_wide", {{1, 10}, {1e156, 10}}, 1, 0, "The frequencies span 518 octaves, from 1 Hz to 1"},
        target_case{"long_enough_duration", {{10, 10}, {2000, 1000}}, 2, 0.1000001, nullptr},
        target_case{"duration_too_short", {{10, 10}, {2000, 1000}}, 2, 0.1,
                    "The duration 0.1 s is too short for the n-sigma method: frequency times"
                    " duration must be above 1 at every frequency. With the lowest frequency 10 Hz,"
                    " enter a duration above 0.1 s."},
        target_case{"duration_too_long", {{10, 10}, {2000, 1000}}, 2, 1e307, "The duration 1e+307 s is too long"},
        // The Miles estimate a^2 / (f Q) with Q = 10, from 1e-270 to 1e270 G^2/Hz.
        target_case{"extreme_values_in_range", {{1e-200, 1e-30}, {2e-200, 1e-30}}, 1, 0, nullptr},  // 1e+139
        target_case{"psd_too_small", {{1e299, 1}, {2e299, 1}}, 1, 0,
                    "The point of 1 G at 1e+299 Hz on line 1 of srs.txt gives a PSD of about 1e-300 G^2/Hz with"
                    " Q = 10, and the synthesis computes PSD values from 1e-270 to 1e+270 G^2/Hz only. Check the"
                    " acceleration and the frequency on that line, and the damping."},
        // Every point of the table in range (1.01e-270 at the last), but the grid
        // point above it, 2.9 % higher in frequency with the same 1 G, is not.
        target_case{"psd_too_small_above_the_last_point", {{5.0955556269479795e+268, 1}, {9.9009900990099e+268, 1}}, 1, 0,
                    "The SRS interpolated to 1 G at 1.01911e+269 Hz gives a PSD of about 9.8e-271 G^2/Hz with Q = 10,"
                    " and the synthesis computes PSD values from 1e-270 to 1e+270 G^2/Hz only. Check the points of"
                    " srs.txt around 1.01911e+269 Hz, and the damping."},
        target_case{"psd_too_large_at_the_second_point", {{1e-150, 1}, {2e-150, 1e100}}, 1, 0,
                    "The point of 1e+100 G at 2e-150 Hz on line 2 of srs.txt gives a PSD of about 5e+348 G^2/Hz"}),
    test::case_name{});

}  // namespace
}  // namespace qv
