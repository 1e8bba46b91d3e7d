// A small dense linear programme: minimise c^T x subject to G x <= h and
// x >= 0, with c >= 0, solved by the simplex method on its dual.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "optimise/lp.h"

namespace qv::optimise {

// The outcome of lp_minimise: lp_status of lp.h (optimal, infeasible, pivot_limit).

// Minimises c^T x over x >= 0 (n = c.size() unknowns) subject to the m rows
// G x <= h, G row-major m by n. Needs every c[k] >= 0 (so that x = 0 bounds
// the objective below and the dual starts feasible). On `optimal`, x holds a
// minimiser. Ties among optimal vertices go to the one the pivoting meets
// first; the same inputs give the same bits on every platform.
lp_status lp_minimise(std::span<const double> c, std::span<const double> g, std::span<const double> h,
                      std::vector<double>& x);

// The final tableau of a solution, for solving the same programme again with
// other right-hand sides h.
struct lp_workspace {
    std::vector<double> t, z;
    std::vector<std::size_t> basis;
    std::size_t n = 0, m = 0;
    bool ready = false;
};

// lp_minimise keeping its final tableau in `ws` (ready on `optimal`).
lp_status lp_minimise(std::span<const double> c, std::span<const double> g, std::span<const double> h,
                      std::vector<double>& x, lp_workspace& ws);

// The programme of the last lp_minimise into ws (the same c and G) with the
// right-hand sides h (of the same size): from its optimal basis, which stays
// feasible for the dual (its feasibility does not depend on h), with the
// objective row rebuilt for h. Fewer pivots than a fresh start where h
// changes little; the optimum is the same (a tie may fall to another vertex).
lp_status lp_resolve(std::span<const double> h, std::vector<double>& x, lp_workspace& ws);

}  // namespace qv::optimise
