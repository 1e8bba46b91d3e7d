// A small nonlinear programme by sequential quadratic programming:
//
//     minimise f(z)  subject to  g_i(z) >= 0 (nonlinear),  A z >= b (linear).
//
// Each step solves the quadratic model (gradient of f, a BFGS estimate of
// the Hessian of the Lagrangian, damped as Powell's to stay positive
// definite) under the linearised constraints, by a primal active-set method
// from the zero step; a backtracking line search on the merit f + sum of the
// violations follows, and the problem's own restoration then returns the
// point to the feasible set. For problems where that restoration is exact and
// cheap (a profile scaled until it meets its requirement), every iterate is
// feasible. It finds a local minimum; the caller starts it from several
// points.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace qv::optimise {

struct nlp_problem {
    std::size_t variables = 0;
    std::size_t constraints = 0;  // nonlinear ones
    std::vector<std::vector<double>> linear_a;  // rows of A
    std::vector<double> linear_b;
    // Evaluates f, its gradient, g and its Jacobian (constraints rows of
    // `variables` entries, row-major) at z.
    std::function<void(const std::vector<double>& z, double& f, std::vector<double>& grad, std::vector<double>& g,
                       std::vector<double>& jac)>
        evaluate;
    // Moves z, where f and g were evaluated, to a feasible point, updating f
    // and g, without changing the derivatives.
    std::function<void(std::vector<double>& z, double& f, std::vector<double>& g)> restore;
};

struct nlp_options {
    int max_steps = 100;
    double tolerance = 1e-6;   // ends when the step is this small in every variable
};

struct nlp_result {
    std::vector<double> z;
    double f = 0;
    int steps = 0;
    int evaluations = 0;
};

// From z0, which meets the linear constraints; restored before the first step.
nlp_result minimise_sqp(const nlp_problem& problem, std::vector<double> z0, const nlp_options& options = {});

// The quadratic programme of a step: least g^T d + d^T B d / 2 subject to
// rows a_r d >= b_r, from d = 0, which must meet them; B positive definite
// (n x n, row-major). Returns d and the multipliers (0 or more) per row.
void solve_qp(const std::vector<double>& b_matrix, const std::vector<double>& g,
              const std::vector<std::vector<double>>& a, const std::vector<double>& b, std::vector<double>& d,
              std::vector<double>& lambda);

}  // namespace qv::optimise
