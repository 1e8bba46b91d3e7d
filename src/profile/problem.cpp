// The physics of the profile: the requirement per natural frequency and the
// peak model (the bound, the search and the correction by simulation in
// bound.cpp, search.cpp and correction.cpp).
//
// Peak model. The largest absolute response of the oscillator over T seconds
// stays below r times its RMS with Vanmarcke's probability (oscillator.h),
// with the zero up-crossing rate nu0 = fn and the bandwidth delta of the
// oscillator alone: the moments of its relative displacement under white
// noise, in closed form. The absolute acceleration is -(2 dam wn v + wn^2 x),
// the relative displacement x carrying all but a part of order dam, so its
// peaks are those of the narrow-band resonant response; the response's own
// m2 and m1 would add the input that the oscillator passes through above
// resonance, which raises nu0 several times at the low natural frequencies of
// a rising PSD and puts the peaks too high. With nu0 and delta fixed, the
// probability of reaching the SRS depends on the PSD through m0 alone: the
// requirement is m0 >= (SRS / r_P)^2, linear in the PSD.

#include "profile/problem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "oscillator/oscillator.h"
#include "synthesis/moments.h"

namespace qv::profile {

void set_targets(requirement& req)
{
    const double delta = oscillator_bandwidth(req.dam);
    req.factor.resize(req.fn.size());
    req.m0_min.resize(req.fn.size());
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        req.factor[i] = vanmarcke_quantile(1 - req.reach, req.fn[i] * req.duration, delta);
        const double rms = req.srs[i] / req.factor[i];
        req.m0_min[i] = rms * rms;
    }
}

double flat_level(const requirement& req, std::size_t i)
{
    const double one[2] = {1, 1}, band[2] = {req.fmin, req.fmax};
    return req.m0_min[i] / profile_moments(band, one, 2, req.fn[i], req.dam).m0;
}

namespace {

bool held(double v) { return v >= least_held && v <= most_held; }

}  // namespace

std::size_t target_out_of_range(const requirement& req)
{
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        // The moments hold f^2 times the levels: a natural frequency too must
        // lie where its square is held (1e-100 to 1e100 Hz).
        if (!held(req.m0_min[i]) || !held(flat_level(req, i)) || !held(req.fn[i] * req.fn[i])) return i;
    }
    return req.fn.size();
}

double reach_probability(double srs, double m0, double fn, double dam, double duration)
{
    return 1 - vanmarcke_cdf(srs / std::sqrt(m0), fn * duration, oscillator_bandwidth(dam));
}

double peak_quantile(double p, double m0, double fn, double dam, double duration)
{
    return vanmarcke_quantile(p, fn * duration, oscillator_bandwidth(dam)) * std::sqrt(m0);
}

int breakpoints_in_band(double fmin, double fmax)
{
    // 1 - 1e-9: the last spacing a little over the gap, so that the even
    // start meets the search's spacing constraint despite rounding.
    const double spacings = std::floor(std::log(fmax / fmin) / breakpoint_gap * (1 - 1e-9));
    if (!(spacings >= 1)) return 2;
    return spacings >= 99 ? 100 : 1 + static_cast<int>(spacings);
}

std::string profile_fault(const requirement& req, const breakpoint_psd& p, double grms, const lower_bound& bound)
{
    char text[200];
    if (p.freq.size() < 2 || p.level.size() != p.freq.size()) return "no profile of two breakpoints or more";
    for (std::size_t j = 0; j < p.freq.size(); ++j) {
        if (!(std::isfinite(p.freq[j]) && std::isfinite(p.level[j]) && p.level[j] > 0)) {
            std::snprintf(text, sizeof text, "no finite level above 0 at breakpoint %zu", j + 1);
            return text;
        }
        if (!(p.freq[j] >= req.fmin && p.freq[j] <= req.fmax)) {
            std::snprintf(text, sizeof text, "breakpoint %zu at %g Hz lies outside the band %g Hz to %g Hz", j + 1,
                          p.freq[j], req.fmin, req.fmax);
            return text;
        }
        if (j > 0 && !(p.freq[j] > p.freq[j - 1])) {
            std::snprintf(text, sizeof text, "breakpoint %zu at %g Hz does not lie above breakpoint %zu at %g Hz",
                          j + 1, p.freq[j], j, p.freq[j - 1]);
            return text;
        }
    }
    const std::vector<double> m0 = profile_m0(req, p);
    for (std::size_t i = 0; i < m0.size(); ++i) {
        if (!(std::isfinite(m0[i]) && m0[i] >= req.m0_min[i] * (1 - 1e-9))) {
            std::snprintf(text, sizeof text, "the profile does not meet the requirement at %g Hz", req.fn[i]);
            return text;
        }
    }
    // Weak duality puts the certified bound at or below the GRMS of every
    // PSD in the band that meets the requirement, this profile among them.
    if (!(std::isfinite(grms) && grms > 0 && std::isfinite(bound.grms) && bound.grms > 0 && bound.grms <= grms)) {
        std::snprintf(text, sizeof text, "the profile's %g GRMS and the lower bound's %g GRMS are not an ordered pair"
                      " of finite values above 0", grms, bound.grms);
        return text;
    }
    return {};
}

std::vector<double> profile_m0(const requirement& req, const breakpoint_psd& p)
{
    std::vector<double> m0(req.fn.size());
    for (std::size_t i = 0; i < req.fn.size(); ++i) {
        m0[i] = profile_moments(p.freq.data(), p.level.data(), p.freq.size(), req.fn[i], req.dam).m0;
    }
    return m0;
}

// Multiplies every level by factor and rounds it up to 4 digits; a segment
// that the rounding made steeper than the limit has its lower end raised.
void round_levels_up(breakpoint_psd& p, double factor, double max_slope)
{
    for (double& v : p.level) v = round_4_digits(v * factor, 1);
    for (int pass = 0; pass < 1000; ++pass) {
        bool moved = false;
        for (std::size_t j = 0; j + 1 < p.freq.size(); ++j) {
            if (slope_db_per_octave(p, j) > max_slope) {
                p.level[j] = round_4_digits(p.level[j] * (1 + 1e-4), 1);
                moved = true;
            } else if (slope_db_per_octave(p, j) < -max_slope) {
                p.level[j + 1] = round_4_digits(p.level[j + 1] * (1 + 1e-4), 1);
                moved = true;
            }
        }
        if (!moved) break;
    }
}

}  // namespace qv::profile
