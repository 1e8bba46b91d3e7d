// The condensed tableau holds a row per basic variable and a column per
// nonbasic one, nothing of the identity a full tableau carries: each row is
// its basic variable as the value at the present vertex (every nonbasic
// variable 0) plus the columns times the nonbasic variables. The variables are
// the stored ones (x, or upper - x for a variable with a negative cost) and a
// slack s = a x - b per row. A row starts with its slack basic, expressed in
// the present basis.
//
// The reduced costs stay 0 or more at every step (dual feasibility: the costs
// are 0 or more once the variables with a negative cost are flipped), so the
// dual simplex method needs no first phase: it drives a negative basic value
// out of the basis (the one lp_pricing names), entering the column of the
// least ratio of reduced cost to entry, until no value is negative, which is
// the optimum. The multiplier of a row is the reduced cost of its slack.
//
// The values are linear in the right-hand sides: with s~ = a x (= s + b) the
// system is homogeneous and the tableau's columns do not depend on b, so the
// values for new right-hand sides follow from the columns of the nonbasic
// slacks (recompute_values). The reduced costs do not change: the basis stays
// dual feasible, and the method continues from it.
#include "optimise/lp.h"
#include "optimise/lp_eliminate.h"
#include "simd/simd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace qv::optimise {

namespace {

// 1e-9: an entry below this in magnitude is not a pivot, a value above -1e-9
// is feasible; the callers scale their rows and columns to 1.
constexpr double pivot_tolerance = 1e-9;
constexpr double feasibility_tolerance = 1e-9;

void eliminate_base(double* t, std::size_t rows, std::size_t stride, std::size_t skip, std::size_t col,
                    const double* pivot, double* norms, std::size_t columns)
{
    detail::eliminate_body(t, rows, stride, skip, col, pivot, norms, columns);
}

using eliminate_fn = void (*)(double*, std::size_t, std::size_t, std::size_t, std::size_t, const double*, double*,
                              std::size_t);

// The elimination of the target that simd::chosen() names (plain and
// portable: the baseline; every one gives the same bits).
eliminate_fn choose_eliminate()
{
#ifdef QUORVANE_SIMD_X86
    switch (simd::chosen()) {
    case simd::target::avx512: return detail::eliminate_avx512;
    case simd::target::avx2: return detail::eliminate_avx2;
    default: break;
    }
#endif
    return eliminate_base;
}

}  // namespace

dense_lp::dense_lp(std::vector<double> cost, std::vector<double> upper, lp_pricing pricing)
    : n_(cost.size()),
      width_((n_ + 1 + 7) / 8 * 8),
      pricing_(pricing),
      cost_(std::move(cost)),
      upper_(std::move(upper)),
      flipped_(n_, 0)
{
    if (upper_.empty()) upper_.assign(n_, std::numeric_limits<double>::infinity());
    d_.assign(width_, 0.0);
    for (std::size_t j = 0; j < n_; ++j) {
        if (cost_[j] < 0) {
            if (!std::isfinite(upper_[j])) throw std::invalid_argument("dense_lp: a negative cost needs an upper bound");
            flipped_[j] = 1;
            cost_[j] = -cost_[j];
        }
        d_[j] = cost_[j];
        nonbasic_.push_back(j);
        where_.push_back(j);
        is_basic_.push_back(0);
    }
    std::vector<double> a(n_, 0.0);
    for (std::size_t j = 0; j < n_; ++j) {
        if (std::isfinite(upper_[j])) {
            a[j] = -1;
            add_internal_row(a, -upper_[j]);  // the stored variable is at most upper either way
            a[j] = 0;
        }
    }
}

std::size_t dense_lp::add_row(const std::vector<double>& a, double rhs)
{
    // In the stored variables: a_j x_j = a_j upper_j - a_j x'_j for a flipped one.
    std::vector<double> stored(a);
    double shift = 0;
    for (std::size_t j = 0; j < n_; ++j) {
        if (flipped_[j]) {
            shift -= a[j] * upper_[j];
            stored[j] = -a[j];
        }
    }
    flip_shift_.push_back(shift);
    slack_of_user_row_.push_back(add_internal_row(stored, rhs + shift));
    return user_rows_++;
}

void dense_lp::set_rhs(std::size_t row, double rhs)
{
    // In the stored variables, shifted as add_row shifted it.
    rhs_[slack_of_user_row_.at(row) - n_] = rhs + flip_shift_[row];
    rhs_changed_ = true;
}

std::size_t dense_lp::add_internal_row(std::span<const double> a, double rhs)
{
    const std::size_t var = n_ + basic_.size();
    const std::size_t r = basic_.size();
    t_.resize(t_.size() + width_, 0.0);
    double* row = &t_[r * width_];
    row[n_] = -rhs;
    // s = a x - rhs: the nonbasic x_j in their columns, then the basic ones
    // through their rows (in the rows' order).
    for (std::size_t j = 0; j < n_; ++j) {
        if (!is_basic_[j]) row[where_[j]] += a[j];
    }
    for (std::size_t k = 0; k < r; ++k) {
        const std::size_t v = basic_[k];
        if (v < n_ && a[v] != 0) {
            const double* basic_row = &t_[k * width_];
            for (std::size_t j = 0; j < width_; ++j) row[j] += a[v] * basic_row[j];
        }
    }
    basic_.push_back(var);
    norms_.push_back(row_norm(r));
    where_.push_back(r);
    is_basic_.push_back(1);
    rhs_.push_back(rhs);
    return var;
}

double dense_lp::row_norm(std::size_t r) const { return detail::squares(&t_[r * width_], n_); }

void dense_lp::recompute_values()
{
    // value_r = sum over the columns c of nonbasic slacks t[r][c] b(c), less
    // b of the row's own basic slack.
    std::vector<std::pair<std::size_t, double>> slack_cols;
    for (std::size_t c = 0; c < n_; ++c) {
        const std::size_t v = nonbasic_[c];
        if (v >= n_ && rhs_[v - n_] != 0) slack_cols.emplace_back(c, rhs_[v - n_]);
    }
    for (std::size_t r = 0; r < basic_.size(); ++r) {
        const double* row = &t_[r * width_];
        double value = basic_[r] >= n_ ? -rhs_[basic_[r] - n_] : 0.0;
        for (const auto& [c, b] : slack_cols) value += row[c] * b;
        t_[r * width_ + n_] = value;
    }
    rhs_changed_ = false;
}

void dense_lp::pivot(std::size_t r, std::size_t col)
{
    static const eliminate_fn eliminate = choose_eliminate();
    double* pr = &t_[r * width_];
    const double p = pr[col];
    const double minus_inv = -1 / p;
    for (std::size_t j = 0; j < width_; ++j) pr[j] *= minus_inv;
    pr[col] = 1 / p;
    const bool normalised = pricing_ == lp_pricing::normalised;
    eliminate(t_.data(), basic_.size(), width_, r, col, pr, normalised ? norms_.data() : nullptr, n_);
    eliminate(d_.data(), 1, width_, 1, col, pr, nullptr, 0);
    if (normalised) norms_[r] = row_norm(r);
    const std::size_t entering = nonbasic_[col], leaving = basic_[r];
    basic_[r] = entering;
    nonbasic_[col] = leaving;
    where_[entering] = r;
    is_basic_[entering] = 1;
    where_[leaving] = col;
    is_basic_[leaving] = 0;
}

lp_solution dense_lp::solve(int max_pivots)
{
    if (rhs_changed_) recompute_values();
    lp_solution sol;
    const std::size_t rows = basic_.size();
    for (;;) {
        // Leaving row: the most negative value, or the largest value^2 / norm
        // among the negative ones.
        std::size_t r = rows;
        if (pricing_ == lp_pricing::most_negative) {
            double worst = -feasibility_tolerance;
            for (std::size_t k = 0; k < rows; ++k) {
                const double v = t_[k * width_ + n_];
                if (v < worst) {
                    worst = v;
                    r = k;
                }
            }
        } else {
            double worst = 0;
            for (std::size_t k = 0; k < rows; ++k) {
                const double v = t_[k * width_ + n_];
                if (v < -feasibility_tolerance && v * v > worst * norms_[k]) {
                    worst = v * v / norms_[k];
                    r = k;
                }
            }
        }
        if (r == rows) {
            sol.status = lp_status::optimal;
            break;
        }
        if (sol.pivots >= max_pivots) return sol;
        // Entering column: the least ratio d_c / t[r][c] over t[r][c] > 0;
        // a tie to the variable of the lower number.
        const double* row = &t_[r * width_];
        std::size_t col = n_;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < n_; ++c) {
            const double e = row[c];
            if (e > pivot_tolerance) {
                const double ratio = std::max(0.0, d_[c]) / e;
                if (ratio < best || (ratio == best && nonbasic_[c] < nonbasic_[col])) {
                    best = ratio;
                    col = c;
                }
            }
        }
        if (col == n_) {
            sol.status = lp_status::infeasible;
            return sol;
        }
        pivot(r, col);
        ++sol.pivots;
    }
    sol.x.assign(n_, 0.0);
    sol.objective = 0;
    for (std::size_t j = 0; j < n_; ++j) {
        const double v = is_basic_[j] ? std::max(0.0, t_[where_[j] * width_ + n_]) : 0.0;
        sol.x[j] = flipped_[j] ? upper_[j] - v : v;
        sol.objective += (flipped_[j] ? -cost_[j] : cost_[j]) * sol.x[j];
    }
    sol.dual.resize(user_rows_);
    for (std::size_t i = 0; i < user_rows_; ++i) {
        const std::size_t v = slack_of_user_row_[i];
        sol.dual[i] = is_basic_[v] ? 0.0 : std::max(0.0, d_[where_[v]]);
    }
    return sol;
}

}  // namespace qv::optimise
