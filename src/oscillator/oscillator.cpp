/*
 * Evaluates the oscillator's damping checks, transmissibility peak, bandwidth and peak factors in
 * closed form, except that vanmarcke_quantile inverts vanmarcke_cdf by bisection.
 */
#include "oscillator/oscillator.h"

#include <algorithm>
#include <cmath>

namespace qv {

bool damping_usable(double dam) { return std::isfinite(dam) && dam > 0; }

// False for a value that is not a number, as both comparisons fail.
bool damping_underdamped(double dam) { return dam >= 0 && dam < 1; }

bool q_usable(double q) { return damping_usable(q) && damping_usable(damping_from_q(q)); }

double transmissibility_peak_ratio(double dam)
{
    const double d2 = dam * dam;
    // sqrt(1 + 8 d2) - 1 written as 8 d2 / (sqrt(1 + 8 d2) + 1): no cancellation at light damping.
    return std::sqrt(2 / (std::sqrt(1 + 8 * d2) + 1));
}

double max_transmissibility(double rho_a, double rho_b, double dam)
{
    const double rho_p = transmissibility_peak_ratio(dam);
    // For a range wholly below or above the peak, the clamp picks the end nearest to it.
    return transmissibility(std::clamp(rho_p, rho_a, rho_b), dam);
}

double oscillator_bandwidth(double dam)
{
    // 0.6366197723675814 = 2/pi, the nearest double.
    const double root = std::sqrt(1 - dam * dam);
    const double a = 1 - 0.6366197723675814 * std::atan(dam / root);
    // The 0 keeps rounding from putting a negative number under the root.
    return std::sqrt(std::max(0.0, 1 - a * a / (root * root)));
}

double vanmarcke_cdf(double r, double n0, double delta)
{
    // 1.2533141373155001 = sqrt(pi/2), the nearest double.
    const double half_r2 = r * r / 2;
    // expm1 keeps the digits of 1 - e^-x where x is tiny, as at small delta.
    const double clumping = -std::expm1(-1.2533141373155001 * std::pow(delta, 1.2) * r);
    return -std::expm1(-half_r2) * std::exp(-2 * n0 * clumping / std::expm1(half_r2));
}

double poisson_cdf(double r, double n0) { return std::exp(-2 * n0 * std::exp(-r * r / 2)); }

double vanmarcke_quantile(double below, double n0, double delta)
{
    // The probability rises from 0 at r = 0 to 1; 40 RMS is beyond any test.
    double lo = 0, hi = 40;
    while (hi - lo > 1e-14 * hi) {
        const double mid = (lo + hi) / 2;
        // A midpoint that rounds onto an end cannot narrow the bracket further.
        if (mid <= lo || mid >= hi) break;
        (vanmarcke_cdf(mid, n0, delta) < below ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

double nsigma_factor(double f, double dur) { return std::sqrt(2 * std::log(f * dur)); }

}  // namespace qv
