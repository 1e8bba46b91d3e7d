// The grid's room: where each end stops against the last frequency, counted
// from the closed form 12 log2(last / first); the bits of the repeated product
// that the dialogue's files carry; the faults; and the SRS on log-log axes
// against hand-worked power laws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "octave_grid/octave_grid.h"

namespace qv::grid {
namespace {

// 0.028468... = 1 - 2^(-1/24): half a twelfth-octave step, relative.
const double half_step = 1 - std::pow(2.0, -1.0 / 24);

TEST(octave_grid, each_end_stops_where_the_closed_form_says)
{
    // 12 log2(10000 / 100) = 79.73 steps: the grid points 100 2^(k/12) below
    // 10 kHz run to k = 79 (9589.2 Hz), the first above it is k = 80 (10159 Hz).
    struct row {
        double first, last;
        int n;
        grid_end end;
        double slack;
        std::size_t points;
        double last_point;  // Hz, to 5 digits
    };
    const row rows[] = {
        {100, 10000, 12, grid_end::past_last, 0, 81, 10159},
        {100, 10000, 12, grid_end::at_last, 1e-9, 80, 9589.2},
        {100, 10000, 12, grid_end::exactly, half_step, 81, 10000},
        // 10 Hz to 10240 Hz is ten octaves exactly, but the repeated product's
        // 120th point lands a few units in the last place above 10240 Hz: the
        // dialogue's grid ends there (the first point above), quorvane-srs's
        // takes it as 10240 Hz within its slack, and the exact end is 10240 Hz.
        {10, 10240, 12, grid_end::at_last, 1e-9, 121, 10240},
        {10, 10240, 12, grid_end::past_last, 0, 121, 10240},
        {10, 10240, 12, grid_end::exactly, half_step, 121, 10240},
        // 105.95 Hz, within half a step below 106 Hz, gives way to it.
        {100, 106, 12, grid_end::exactly, half_step, 2, 106},
        // Third octaves, 100 to 1000 Hz: 3 log2(10) = 9.97 steps, k = 9 at
        // 100 2^3 = 800 Hz, k = 10 at 1007.9 Hz.
        {100, 1000, 3, grid_end::at_last, 1e-9, 10, 800},
        {100, 1000, 3, grid_end::past_last, 0, 11, 1007.9},
        // A single frequency: the dialogue still lays one step past it.
        {50, 50, 12, grid_end::past_last, 0, 2, 52.973},
        {50, 50, 12, grid_end::at_last, 1e-9, 1, 50},
    };
    for (const row& r : rows) {
        const octave_grid g = lay_octave_grid(r.first, r.last, r.n, r.end, 10000, r.slack);
        EXPECT_EQ(g.fault, grid_fault::none) << r.first << " to " << r.last;
        ASSERT_EQ(g.freq.size(), r.points) << r.first << " to " << r.last << " end " << static_cast<int>(r.end);
        EXPECT_EQ(g.freq.front(), r.first);
        EXPECT_NEAR(g.freq.back(), r.last_point, 5e-5 * r.last_point) << r.first << " to " << r.last;
        if (r.end == grid_end::past_last) {
            EXPECT_GT(g.freq.back(), r.last) << r.first << " to " << r.last;
        }
    }
}

TEST(octave_grid, points_are_the_repeated_product_with_its_rounding)
{
    // The dialogue's files carry the bits of freq[i - 1] * grid_ratio, rounded
    // at each step; 2^(i/12) computed afresh differs from them in the last
    // places after a few hundred steps. Every end and octave_points agree.
    const octave_grid g = lay_octave_grid(0.001, 1e20, 12, grid_end::past_last, 10000);
    ASSERT_EQ(g.fault, grid_fault::none);
    double f = 0.001;
    bool differs_from_pow = false;
    for (std::size_t i = 1; i < g.freq.size(); ++i) {
        f *= 1.0594630943592953;
        ASSERT_EQ(g.freq[i], f) << i;
        differs_from_pow = differs_from_pow || f != 0.001 * std::exp2(static_cast<double>(i) / 12);
    }
    EXPECT_TRUE(differs_from_pow);
    EXPECT_EQ(octave_points(0.001, 12, g.freq.size()), g.freq);
    const octave_grid at = lay_octave_grid(0.001, g.freq[100], 12, grid_end::at_last, 10000, 1e-9);
    EXPECT_EQ(at.freq, std::vector<double>(g.freq.begin(), g.freq.begin() + 101));
    EXPECT_EQ(octave_ratio(12), grid_ratio);
    EXPECT_NEAR(octave_ratio(3), 1.2599210498948732, 1e-16);  // 2^(1/3)
    EXPECT_EQ(octave_ratio(1), 2);
}

TEST(octave_grid, refuses_more_points_than_the_cap_and_a_point_past_the_largest_double)
{
    // 1 Hz to 1e6 Hz is 239 steps: with a cap of 50 every end stops after 51 points.
    for (const grid_end end : {grid_end::past_last, grid_end::at_last, grid_end::exactly}) {
        const octave_grid g = lay_octave_grid(1, 1e6, 12, end, 50, 1e-9);
        EXPECT_EQ(g.fault, grid_fault::too_many) << static_cast<int>(end);
        EXPECT_EQ(g.freq.size(), 51u) << static_cast<int>(end);
    }
    // 80 points need a cap of 80, not 79 (quorvane-profile's 100 Hz to 10 kHz grid less its last).
    EXPECT_EQ(lay_octave_grid(100, 9589.2, 12, grid_end::at_last, 80, 1e-4).fault, grid_fault::none);
    EXPECT_EQ(lay_octave_grid(100, 9589.2, 12, grid_end::at_last, 79, 1e-4).fault, grid_fault::too_many);
    const double big = std::numeric_limits<double>::max() / 1.01;
    // The point past big is big * 1.0595 = 1.049 times the largest double.
    const octave_grid past = lay_octave_grid(big, big, 12, grid_end::past_last, 10000);
    EXPECT_EQ(past.fault, grid_fault::not_finite);
    EXPECT_TRUE(std::isinf(past.freq.back()));
    EXPECT_EQ(lay_octave_grid(big, big, 12, grid_end::at_last, 10000, 1e-9).freq, std::vector<double>{big});
}

TEST(srs_on_grid, power_laws_between_points_the_points_and_the_value_held_above_the_last)
{
    // 10 G at 100 Hz to 40 G at 200 Hz is a slope of 2 (12 dB/oct): 10 (f/100)^2;
    // then flat 40 G to 400 Hz.
    const std::vector<double> f_ref{100, 200, 400}, a_ref{10, 40, 40};
    const std::vector<double> fn{100, 141.4213562373095, 150, 200, 300, 400, 450, 500};
    const std::vector<double> s = srs_on_grid(fn, f_ref, a_ref);
    const std::vector<double> expected{10, 20, 22.5, 40, 40, 40, 40, 40};
    ASSERT_EQ(s.size(), expected.size());
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], expected[i], 1e-13 * expected[i]) << fn[i];

    // Above the last point the value of the natural frequency before, held:
    // on a falling SRS that is the value below the last point, not the last.
    const std::vector<double> fall_f{100, 1000}, fall_a{100, 10};  // slope -1: 100 (100 / f)
    const std::vector<double> grid{100, 500, 1100, 1200};
    const std::vector<double> held = srs_on_grid(grid, fall_f, fall_a);
    EXPECT_NEAR(held[1], 20, 1e-13);
    EXPECT_EQ(held[2], held[1]);
    EXPECT_EQ(held[3], held[1]);

    // A zero next to a value above 0: no power law joins them.
    const std::vector<double> zero_f{100, 200}, zero_a{0, 5};
    const std::vector<double> z = srs_on_grid(std::vector<double>{100, 150}, zero_f, zero_a);
    EXPECT_FALSE(std::isfinite(z[1]) && z[1] > 0);
    EXPECT_TRUE(srs_on_grid(std::vector<double>{}, f_ref, a_ref).empty());
}

}  // namespace
}  // namespace qv::grid
