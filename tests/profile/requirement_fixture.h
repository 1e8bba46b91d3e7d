// The requirement of an SRS given as power-law points, on the tool's natural
// frequencies (the twelfth-octave grid from its first frequency, ending at its
// last), interpolated by the tests' own power law, apart from the tool's
// reading of SRS files.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "octave_grid/octave_grid.h"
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
    // The tool's natural frequencies: the grid's room's, to the SRS's last
    // frequency itself, a grid point within half a step below it giving way.
    const double half_step = 1 - std::pow(2.0, -1.0 / 24);
    const std::vector<double> fn =
        grid::lay_octave_grid(srs.front().first, srs.back().first, 12, grid::grid_end::exactly, 10000, half_step).freq;
    for (const double f : fn) {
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
