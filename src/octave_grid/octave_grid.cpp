// Grid frequencies come one from the other by the ratio, rounded at each
// step, so that rounding accumulates along the grid exactly as in the files
// that engineers compare against: a grid written by one tool and laid again by
// another from its first frequency has the same bits.
#include "octave_grid/octave_grid.h"

#include <algorithm>
#include <cmath>

namespace qv::grid {

double octave_ratio(int n) { return n == 12 ? grid_ratio : std::pow(2.0, 1.0 / n); }

namespace {

// The grid law, the one loop of the house that lays natural frequencies: from
// `first`, each point the one before times `ratio`, while more(f, points so
// far) holds for the next point f.
template <class More>
std::vector<double> lay(double first, double ratio, More more)
{
    std::vector<double> fn;
    for (double f = first; more(f, fn); f *= ratio) fn.push_back(f);
    return fn;
}

}  // namespace

octave_grid lay_octave_grid(double first, double last, int n, grid_end end, std::size_t cap, double slack)
{
    const double ratio = octave_ratio(n);
    const auto room = [cap](const std::vector<double>& fn) { return fn.size() <= cap; };
    octave_grid g;
    switch (end) {
        case grid_end::past_last:
            // One step at least; then on while the point before lies at or below last.
            g.freq = lay(first, ratio, [&](double, const std::vector<double>& fn) {
                return room(fn) && (fn.size() < 2 || fn.back() <= last);
            });
            if (!g.freq.empty() && !std::isfinite(g.freq.back())) g.fault = grid_fault::not_finite;
            break;
        case grid_end::at_last: {
            const double top = last * (1 + slack);
            g.freq = lay(first, ratio, [&](double f, const std::vector<double>& fn) { return room(fn) && f <= top; });
            break;
        }
        case grid_end::exactly: {
            const double below = last * (1 - slack);
            g.freq = lay(first, ratio, [&](double f, const std::vector<double>& fn) { return room(fn) && f < below; });
            if (room(g.freq)) g.freq.push_back(last);
            break;
        }
    }
    if (g.freq.size() > cap) g.fault = grid_fault::too_many;
    return g;
}

std::vector<double> octave_points(double first, int n, std::size_t count)
{
    return lay(first, octave_ratio(n), [count](double, const std::vector<double>& fn) { return fn.size() < count; });
}

std::vector<double> srs_on_grid(std::span<const double> fn, std::span<const double> f_ref,
                                std::span<const double> a_ref)
{
    std::vector<double> s(fn.size(), 0);
    const std::size_t n = std::min(f_ref.size(), a_ref.size());
    if (fn.empty() || n == 0) return s;
    s[0] = a_ref[0];
    for (std::size_t i = 1; i < fn.size(); ++i) {
        const double fi = fn[i];
        for (std::size_t j = 0; j + 1 < n; ++j) {
            if (f_ref[j] <= fi && fi < f_ref[j + 1]) {
                const double slope = std::log(a_ref[j + 1] / a_ref[j]) / std::log(f_ref[j + 1] / f_ref[j]);
                s[i] = a_ref[j] * std::pow(fi / f_ref[j], slope);
                break;
            }
            if (fi == f_ref[j + 1]) s[i] = a_ref[j + 1];
            if (fi > f_ref[n - 1]) s[i] = s[i - 1];
        }
    }
    return s;
}

}  // namespace qv::grid
