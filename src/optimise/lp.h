// The house's linear programme: the dual simplex method on a dense condensed
// tableau.
//
//     minimise c^T x  subject to  A x >= b (one row at a time),  0 <= x <= upper.
//
// Two ways to continue from the basis a solve reached, both of which keep it
// optimal for the dual, so the method needs no first phase again:
// - rows added after a solve (a cutting-plane method adds the constraints it
//   finds violated);
// - other right-hand sides b for the same rows (a trust region narrowed
//   around the same linear model).
// Sized for the house's problems: up to a few hundred rows and a few
// thousand columns, where a dense tableau is simple, exact enough and fast.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qv::optimise {

enum class lp_status { optimal, infeasible, pivot_limit };

// Which negative basic value leaves the basis: the most negative (Dantzig's
// rule), or the one of the largest value^2 / (1 + |its row|^2), its
// infeasibility over the length of its row (a steepest-edge rule on the
// tableau's rows; the norms kept in the elimination's pass: about half the
// pivots on the shock's minimax steps).
enum class lp_pricing { most_negative, normalised };

struct lp_solution {
    lp_status status = lp_status::pivot_limit;
    std::vector<double> x;     // the variables
    std::vector<double> dual;  // per row, 0 or more: the multipliers of A x >= b
    double objective = 0;      // c^T x
    int pivots = 0;            // in this solve
};

class dense_lp {
public:
    // The objective c and the upper bounds (empty: none; an entry may be
    // infinite). A variable whose cost is below 0 needs a finite upper bound.
    // Many equal costs (most of them 0, say) make degenerate vertices, where
    // the pivoting may cycle; the caller may separate them by distinct amounts
    // far below its accuracy.
    explicit dense_lp(std::vector<double> cost, std::vector<double> upper = {},
                      lp_pricing pricing = lp_pricing::most_negative);

    // Adds the row a x >= rhs (a has one entry per variable); returns its index.
    std::size_t add_row(const std::vector<double>& a, double rhs);

    // Sets the right-hand side of row `row` (an index add_row returned). The
    // next solve continues from the present basis, whose reduced costs do not
    // depend on the right-hand sides.
    void set_rhs(std::size_t row, double rhs);

    // Continues the dual simplex method from the present basis.
    lp_solution solve(int max_pivots = 100000);

    std::size_t rows() const { return user_rows_; }

private:
    std::size_t add_internal_row(std::span<const double> a, double rhs);
    void pivot(std::size_t r, std::size_t col);
    void recompute_values();
    double row_norm(std::size_t r) const;

    std::size_t n_;                    // variables
    std::size_t width_;                // of a tableau row: n_ columns, the basic variable's value, 0s to a multiple of 8
    lp_pricing pricing_;
    std::vector<double> cost_;         // of the variables as stored (flipped ones negated)
    std::vector<double> upper_;        // as given
    std::vector<char> flipped_;        // stored as upper - x
    // Row r of the condensed tableau (row-major, width_ a row): its basic
    // variable = t[r][n_] + sum_c t[r][c] (the nonbasic variable of column c).
    // The variables are numbered: the n_ stored ones, then one slack
    // (a x - b >= 0) per row.
    std::vector<double> t_;
    std::vector<double> d_;            // reduced cost of each column (0 or more); the entries from n_ on unused
    std::vector<std::size_t> basic_;   // variable of each row
    std::vector<double> norms_;        // of each row: 1 + the sum of the squares of its columns
    std::vector<std::size_t> nonbasic_;  // variable of each column
    std::vector<std::size_t> where_;   // each variable's row or column
    std::vector<char> is_basic_;       // each variable's: in a row (1) or a column (0)
    std::vector<double> rhs_;          // each row's right-hand side (in the stored variables)
    std::vector<std::size_t> slack_of_user_row_;
    std::vector<double> flip_shift_;   // each user row's: added to its right-hand side for the flipped variables
    std::size_t user_rows_ = 0;
    bool rhs_changed_ = false;
};

}  // namespace qv::optimise
