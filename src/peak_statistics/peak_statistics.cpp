#include "peak_statistics/peak_statistics.h"

#include <cmath>
#include <numbers>

namespace qv {

double nsigma_factor(double f, double dur) { return std::sqrt(2 * std::log(f * dur)); }

double davenport_factor(double nu0, double dur)
{
    const double k = std::sqrt(2 * std::log(nu0 * dur));
    return k + std::numbers::egamma / k;
}

double vanmarcke_cdf(double r, double n0, double delta)
{
    // sqrt(pi/2): the square root of an exact half of pi, correctly rounded,
    // is the double nearest to it.
    const double sqrt_half_pi = std::sqrt(std::numbers::pi / 2);
    const double half_r2 = r * r / 2;
    const double clumping = -std::expm1(-sqrt_half_pi * std::pow(delta, 1.2) * r);
    return -std::expm1(-half_r2) * std::exp(-2 * n0 * clumping / std::expm1(half_r2));
}

double poisson_cdf(double r, double n0) { return std::exp(-2 * n0 * std::exp(-r * r / 2)); }

double vanmarcke_quantile(double below, double n0, double delta)
{
    // The probability rises from 0 at r = 0 to 1; 40 RMS is beyond any test.
    double lo = 0, hi = 40;
    while (hi - lo > 1e-14 * hi) {
        const double mid = (lo + hi) / 2;
        if (mid <= lo || mid >= hi) break;
        (vanmarcke_cdf(mid, n0, delta) < below ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

}  // namespace qv
