// The tableau holds every column: the variables, then one slack per row. A
// row a x >= b enters as -a x + s = -b with its slack basic, expressed in the
// present basis; the reduced costs stay 0 or more at every step (dual
// feasibility: the costs are 0 or more once the variables with a negative cost
// are flipped to upper - x), so the dual simplex method needs no first phase:
// it drives the most negative right-hand side out of the basis until none is
// negative, which is the optimum. The multiplier of row i is the reduced cost
// of its slack.
#include "optimise/lp.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace qv::optimise {

namespace {

// 1e-9: an entry below this in magnitude is not a pivot, a right-hand side
// above -1e-9 is feasible; the callers scale their rows and columns to 1.
constexpr double pivot_tolerance = 1e-9;
constexpr double feasibility_tolerance = 1e-9;

}  // namespace

dense_lp::dense_lp(std::vector<double> cost, std::vector<double> upper)
    : n_(cost.size()), cost_(std::move(cost)), upper_(std::move(upper)), flipped_(n_, 0)
{
    if (upper_.empty()) upper_.assign(n_, std::numeric_limits<double>::infinity());
    for (std::size_t j = 0; j < n_; ++j) {
        if (cost_[j] < 0) {
            if (!std::isfinite(upper_[j])) throw std::invalid_argument("dense_lp: a negative cost needs an upper bound");
            flipped_[j] = 1;
            cost_[j] = -cost_[j];
        }
    }
    d_ = cost_;
    for (std::size_t j = 0; j < n_; ++j) {
        if (std::isfinite(upper_[j])) {
            std::vector<double> a(n_, 0.0);
            a[j] = -1;
            add_internal_row(a, -upper_[j]);  // the stored variable is at most upper either way
        }
    }
}

std::size_t dense_lp::add_row(const std::vector<double>& a, double rhs)
{
    // In the stored variables: a_j x_j = a_j upper_j - a_j x'_j for a flipped one.
    std::vector<double> stored(a);
    for (std::size_t j = 0; j < n_; ++j) {
        if (flipped_[j]) {
            rhs -= a[j] * upper_[j];
            stored[j] = -a[j];
        }
    }
    slack_of_user_row_.push_back(add_internal_row(stored, rhs));
    return user_rows_++;
}

std::size_t dense_lp::add_internal_row(const std::vector<double>& a, double rhs)
{
    const std::size_t slack = n_ + t_.size();
    const std::size_t cols = slack + 1;
    for (auto& row : t_) row.resize(cols, 0.0);
    d_.resize(cols, 0.0);
    std::vector<double> row(cols, 0.0);
    for (std::size_t j = 0; j < n_; ++j) row[j] = -a[j];
    row[slack] = 1;
    double b = -rhs;
    // Basic variables of the earlier rows leave the new row.
    for (std::size_t k = 0; k < t_.size(); ++k) {
        const double coef = row[basis_[k]];
        if (coef == 0) continue;
        for (std::size_t j = 0; j < cols; ++j) row[j] -= coef * t_[k][j];
        b -= coef * beta_[k];
    }
    t_.push_back(std::move(row));
    beta_.push_back(b);
    basis_.push_back(slack);
    return slack;
}

void dense_lp::pivot(std::size_t r, std::size_t col)
{
    std::vector<double>& pr = t_[r];
    const std::size_t cols = pr.size();
    const double inv = 1 / pr[col];
    for (std::size_t j = 0; j < cols; ++j) pr[j] *= inv;
    pr[col] = 1;
    beta_[r] *= inv;
    for (std::size_t k = 0; k < t_.size(); ++k) {
        if (k == r) continue;
        const double f = t_[k][col];
        if (f == 0) continue;
        double* row = t_[k].data();
        const double* p = pr.data();
        for (std::size_t j = 0; j < cols; ++j) row[j] -= f * p[j];
        row[col] = 0;
        beta_[k] -= f * beta_[r];
    }
    const double f = d_[col];
    if (f != 0) {
        for (std::size_t j = 0; j < cols; ++j) d_[j] -= f * pr[j];
        d_[col] = 0;
    }
    basis_[r] = col;
}

lp_solution dense_lp::solve(int max_pivots)
{
    lp_solution sol;
    for (;;) {
        // Leaving row: the most negative right-hand side.
        std::size_t r = t_.size();
        double worst = -feasibility_tolerance;
        for (std::size_t k = 0; k < t_.size(); ++k) {
            if (beta_[k] < worst) {
                worst = beta_[k];
                r = k;
            }
        }
        if (r == t_.size()) {
            sol.status = lp_status::optimal;
            break;
        }
        if (sol.pivots >= max_pivots) return sol;
        // Entering column: the least ratio d_j / -t[r][j] over t[r][j] < 0.
        std::size_t col = t_[r].size();
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < t_[r].size(); ++j) {
            const double e = t_[r][j];
            if (e < -pivot_tolerance) {
                const double ratio = std::max(0.0, d_[j]) / -e;
                if (ratio < best) {
                    best = ratio;
                    col = j;
                }
            }
        }
        if (col == t_[r].size()) {
            sol.status = lp_status::infeasible;
            return sol;
        }
        pivot(r, col);
        ++sol.pivots;
    }
    std::vector<double> stored(n_ + t_.size(), 0.0);
    for (std::size_t k = 0; k < t_.size(); ++k) stored[basis_[k]] = beta_[k];
    sol.x.assign(n_, 0.0);
    sol.objective = 0;
    for (std::size_t j = 0; j < n_; ++j) {
        const double v = std::max(0.0, stored[j]);
        sol.x[j] = flipped_[j] ? upper_[j] - v : v;
        sol.objective += (flipped_[j] ? -cost_[j] : cost_[j]) * sol.x[j];
    }
    sol.dual.resize(user_rows_);
    for (std::size_t i = 0; i < user_rows_; ++i) sol.dual[i] = std::max(0.0, d_[slack_of_user_row_[i]]);
    return sol;
}

}  // namespace qv::optimise
