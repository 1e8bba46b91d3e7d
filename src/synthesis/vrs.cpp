// Response of a base-excited single-degree-of-freedom oscillator with natural
// frequency fn and damping ratio dam to an acceleration PSD P(f). With
// rho = f / fn the power transmissibility of the absolute acceleration is
//
//     trans = (1 + (2 dam rho)^2) / ((1 - rho^2)^2 + (2 dam rho)^2),
//
// and the response PSD is P(f) trans. Between two grid points the response PSD
// is taken as a straight line on log-log axes, R(f) = R_j (f/f_j)^s, whose
// integral from f_j to f_j+1 is exact:
//
//     (R_j+1 f_j+1 - R_j f_j) / (s + 1)      for s away from -1,
//     R_j f_j ln(f_j+1 / f_j)                 for s within 1e-4 of -1.
//
// The mean square over the grid, its root (GRMS) and the peak factor give the
// VRS. A segment with a zero response at one end adds exactly 0 (s infinite),
// and with zeros at both ends 0 as well (s not a number: logarithmic form).
#include "synthesis/vrs.h"

#include <cmath>

#include "oscillator/oscillator.h"

namespace qv {

double segment_integral(double r0, double r1, double f0, double f1)
{
    const double s = std::log(r1 / r0) / std::log(f1 / f0);
    if (s < -1.0001 || s > -0.9999) return (r1 * f1 - r0 * f0) / (s + 1);
    return r0 * f0 * std::log(f1 / f0);
}

void psd_vrs_reference(const vrs_input& in, std::span<double> vrs)
{
    const std::size_t n = in.freq.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The response PSD at the lower and the upper end of each segment.
        double r0 = in.psd[0] * transmissibility(in.freq[0] / in.freq[i], in.dam);
        double ms = 0;
        for (std::size_t j = 0; j + 1 < n; ++j) {
            const double r1 = in.psd[j + 1] * transmissibility(in.freq[j + 1] / in.freq[i], in.dam);
            ms += segment_integral(r0, r1, in.freq[j], in.freq[j + 1]);
            r0 = r1;
        }
        const double grms = std::sqrt(ms);
        vrs[i] = in.peak[i] * grms;
    }
}

}  // namespace qv
