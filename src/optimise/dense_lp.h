// A small dense linear programme: minimise c^T x subject to G x <= h and
// x >= 0, with c >= 0, solved by the simplex method on its dual.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qv::optimise {

// The outcome of lp_minimise.
enum class lp_status { optimal, infeasible, pivot_limit };

// Minimises c^T x over x >= 0 (n = c.size() unknowns) subject to the m rows
// G x <= h, G row-major m by n. Needs every c[k] >= 0 (so that x = 0 bounds
// the objective below and the dual starts feasible). On `optimal`, x holds a
// minimiser. Ties among optimal vertices go to the one the pivoting meets
// first; the same inputs give the same bits on every platform.
lp_status lp_minimise(std::span<const double> c, std::span<const double> g, std::span<const double> h,
                      std::vector<double>& x);

}  // namespace qv::optimise
