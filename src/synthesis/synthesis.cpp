/*
 * Turns a target SRS into a PSD by scaling each grid value repeatedly by its own target-to-VRS
 * ratio, with psd and vrs updated in place.
 */
#include "synthesis/synthesis.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace qv {

vrs_input vrs_input_of(const synthesis_input& in, std::span<const double> psd)
{
    return {in.freq, psd, in.dam, in.peak};
}

void initial_psd(std::span<const double> freq, std::span<const double> target_srs, double q, std::span<double> psd)
{
    for (std::size_t i = 0; i < freq.size(); ++i) {
        // For 10 G at 100 Hz with q = 10, this gives 100 * 0.6366 / 1000 = 0.0637 G^2/Hz.
        psd[i] = ((target_srs[i] * target_srs[i]) * two_over_pi) / (freq[i] * q);
    }
}

void vrs_compare(std::span<const double> target_srs, std::span<const double> vrs, std::span<double> psd)
{
    for (std::size_t i = 0; i < target_srs.size(); ++i) {
        const double ratio = target_srs[i] / vrs[i];
        // A ratio of 2 raises the PSD 2.30 times; scaling the whole PSD so would raise the VRS
        // only 1.52 times, its square root.
        psd[i] = psd[i] * std::pow(ratio, 1.2);
    }
}

void synthesize(const synthesis_input& in, std::span<double> psd, std::span<double> vrs)
{
    initial_psd(in.freq, in.target_srs, in.q, psd);
    // Holds a view of psd, so each later psd_vrs call sees the corrected values.
    const vrs_input of_psd = vrs_input_of(in, psd);
    psd_vrs(of_psd, vrs);
    for (int jk = 0; jk <= 30; ++jk) {
        vrs_compare(in.target_srs, vrs, psd);
        if (jk < 30) psd_vrs(of_psd, vrs);
    }
}

long psd_below_range(std::span<const double> target_srs, std::span<const double> psd, std::span<const double> vrs)
{
    for (std::size_t i = 0; i < target_srs.size(); ++i) {
        // A target of 0 gives a PSD of 0 by design, so it doesn't count.
        if (!(target_srs[i] > 0)) continue;
        if (psd[i] < DBL_MIN || vrs[i] < DBL_MIN) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace qv
