// Helpers of the report tests: power-law PSDs worked out independently of the
// code under test and the 4-digit rounding of the files.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qv::test {

// 1.0594630943592953 = 2^(1/12), the nearest double: the step of quorvane's grid.
inline constexpr double twelfth_octave = 1.0594630943592953;

struct profile_point {
    double f;  // Hz
    double p;  // G^2/Hz
};

// Value of the breakpoint profile at f: the power law through the two
// breakpoints around f, the outer segments extended beyond the ends.
inline double profile_level(const std::vector<profile_point>& profile, double f)
{
    std::size_t j = 0;
    while (j + 2 < profile.size() && f > profile[j + 1].f) ++j;
    const double n = std::log(profile[j + 1].p / profile[j].p) / std::log(profile[j + 1].f / profile[j].f);
    return profile[j].p * std::pow(f / profile[j].f, n);
}

// Closed-form area (G^2) of the profile from its first to its last
// breakpoint: per segment p0 f0 ((f1/f0)^(n+1) - 1) / (n+1), and p0 f0 ln(f1/f0)
// at n = -1 (to 1e-9, where the two forms agree to far below any tolerance used).
inline double profile_area(const std::vector<profile_point>& profile)
{
    double area = 0;
    for (std::size_t j = 0; j + 1 < profile.size(); ++j) {
        const double ratio = profile[j + 1].f / profile[j].f;
        const double n = std::log(profile[j + 1].p / profile[j].p) / std::log(ratio);
        area += std::fabs(n + 1) < 1e-9 ? profile[j].p * profile[j].f * std::log(ratio)
                                         : profile[j].p * profile[j].f * (std::pow(ratio, n + 1) - 1) / (n + 1);
    }
    return area;
}

// x as "%12.4g" writes it and strtod reads it back: the values of psd.out.
inline double as_written(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%12.4g", x);
    return std::strtod(text, nullptr);
}

// A quorvane grid of n points from f0, each point the one before times 2^(1/12).
inline std::vector<double> grid_from(double f0, std::size_t n)
{
    std::vector<double> f{f0};
    while (f.size() < n) f.push_back(f.back() * twelfth_octave);
    return f;
}

}  // namespace qv::test
