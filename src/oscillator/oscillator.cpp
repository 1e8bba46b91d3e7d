#include "oscillator/oscillator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    // 2/pi: twice 1/pi is exact, so the double nearest to 2/pi.
    const double root = std::sqrt(1 - dam * dam);
    const double a = 1 - 2 * std::numbers::inv_pi * std::atan(dam / root);
    return std::sqrt(std::max(0.0, 1 - a * a / (root * root)));
}

}  // namespace qv
