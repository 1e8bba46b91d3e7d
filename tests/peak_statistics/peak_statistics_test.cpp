// The peak statistics against their formulas worked by hand, and against one
// another where the theory relates them.
#include <gtest/gtest.h>

#include <cmath>

#include "peak_statistics/peak_statistics.h"

namespace qv {
namespace {

TEST(peak_statistics, nsigma_is_the_most_probable_rayleigh_peak)
{
    // f T = e^8 cycles: sqrt(2 * 8) = 4 exactly in real numbers; e^4.5: 3.
    EXPECT_NEAR(nsigma_factor(std::exp(8.0), 1), 4, 1e-15);
    EXPECT_NEAR(nsigma_factor(std::exp(4.5) / 60, 60), 3, 1e-15);
    // Davenport's expected peak is the most probable one plus gamma / k.
    EXPECT_NEAR(davenport_factor(std::exp(8.0), 1) - nsigma_factor(std::exp(8.0), 1), 0.5772156649015329 / 4, 1e-15);
}

TEST(peak_statistics, davenport_factor_is_the_formula_and_the_issue_table)
{
    // nu T = e^8: sqrt(16) + 0.5772156649 / 4 = 4.144303916.
    EXPECT_NEAR(davenport_factor(std::exp(8.0), 1), 4.144303916, 1e-9);
    // The expected largest peak of the reference simulation's table (Q 10,
    // 60 s, nu0 taken as fn), printed to 2 decimals: 4.31 at 100 Hz, 4.81 at 1000 Hz.
    EXPECT_NEAR(davenport_factor(100, 60), 4.31, 0.005);
    EXPECT_NEAR(davenport_factor(1000, 60), 4.81, 0.005);
}

TEST(peak_statistics, vanmarcke_tends_to_poisson_for_a_broad_band_and_its_quantile_inverts_it)
{
    // delta = 1 and a high barrier: the clumping factor 1 - exp(-1.25 r) is 1 to
    // 1e-5 at r = 9.5 and the starting factor 1 - exp(-r^2/2) is 1.
    EXPECT_NEAR(vanmarcke_cdf(9.5, 1e18, 1.0), poisson_cdf(9.5, 1e18), 1e-4 * poisson_cdf(9.5, 1e18));
    // Worked from the formula (Python's floats): r = 4, n0 = 600, delta = 0.25:
    // delta^1.2 = 0.189465, clumping 1 - exp(-1.253314 * 0.189465 * 4) =
    // 0.613195, e^8 - 1 = 2979.958, exponent -1200 * 0.613195 / 2979.958,
    // times 1 - e^-8: 0.780935165.
    EXPECT_NEAR(vanmarcke_cdf(4, 600, 0.25), 0.780935165, 1e-9);
    // Narrow band: fewer independent crossings, so the largest peak is lower
    // than Poisson's with the same crossing rate.
    EXPECT_GT(vanmarcke_cdf(3.5, 600, 0.2), poisson_cdf(3.5, 600));
    for (double below : {0.1, 0.5, 0.9}) {
        for (double n0 : {100.0, 6000.0, 600000.0}) {
            const double r = vanmarcke_quantile(below, n0, 0.25);
            EXPECT_NEAR(vanmarcke_cdf(r, n0, 0.25), below, 1e-12);
            EXPECT_LT(vanmarcke_cdf(r * 0.999, n0, 0.25), below);
        }
    }
}

}  // namespace
}  // namespace qv
