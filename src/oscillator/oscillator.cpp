#include "oscillator/oscillator.h"

#include <cmath>

namespace qv {

double transmissibility(double rho, double dam)
{
    const double tdr = 2 * dam * rho;
    const double one_less = 1 - rho * rho;
    const double tden = one_less * one_less + tdr * tdr;
    const double tnum = 1 + tdr * tdr;
    return tnum / tden;
}

bool damping_usable(double dam) { return std::isfinite(dam) && dam > 0; }

bool damping_underdamped(double dam) { return dam >= 0 && dam < 1; }

bool q_usable(double q) { return damping_usable(q) && damping_usable(damping_from_q(q)); }

double nsigma_factor(double f, double dur) { return std::sqrt(2 * std::log(f * dur)); }

}  // namespace qv
