// The requirement of an SRS given as power-law points, laid on the
// twelfth-octave grid from its first frequency to its last: a grid of the
// tests' own, apart from the tool's reading of SRS files.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "oscillator/oscillator.h"
#include "profile/problem.h"

namespace qv::profile {

// The three SRS shapes, as power-law points.
struct shape {
    const char* name;
    std::vector<std::pair<double, double>> srs;
};

inline const shape pyroshock{"pyroshock", {{100, 50}, {2000, 2000}, {10000, 2000}}};
inline const shape transport{"transport", {{5, 2}, {30, 15}, {200, 15}, {500, 6}}};
inline const shape two_knee{"two-knee", {{20, 5}, {300, 80}, {3000, 80}, {10000, 20}}};

inline requirement make(const std::vector<std::pair<double, double>>& srs, double q, double duration, double reach)
{
    requirement req;
    req.dam = damping_from_q(q);
    req.duration = duration;
    req.reach = reach;
    for (double f = srs.front().first; f <= srs.back().first * (1 + 1e-4); f *= grid_ratio) {
        std::size_t j = 0;
        while (j + 2 < srs.size() && f >= srs[j + 1].first) ++j;
        const double s = std::log(srs[j + 1].second / srs[j].second) / std::log(srs[j + 1].first / srs[j].first);
        req.fn.push_back(f);
        req.srs.push_back(srs[j].second * std::pow(f / srs[j].first, s));
    }
    req.fmin = req.fn.front();
    req.fmax = req.fn.back();
    set_targets(req);
    return req;
}

}  // namespace qv::profile
