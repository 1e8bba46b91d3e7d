// A small dense linear programme: the dual simplex method on a full tableau.
//
//     minimise c^T x  subject to  A x >= b (one row at a time),  0 <= x <= upper.
//
// Rows may be added after a solve and the solve continued from the basis it
// reached (a cutting-plane method adds the constraints it finds violated).
// Sized for the house's problems: up to a few hundred rows and a few
// thousand columns, where a full tableau is simple, exact enough and fast.
#pragma once

#include <cstddef>
#include <vector>

namespace qv::optimise {

enum class lp_status { optimal, infeasible, pivot_limit };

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
    explicit dense_lp(std::vector<double> cost, std::vector<double> upper = {});

    // Adds the row a x >= rhs (a has one entry per variable); returns its index.
    std::size_t add_row(const std::vector<double>& a, double rhs);

    // Continues the dual simplex method from the present basis.
    lp_solution solve(int max_pivots = 100000);

    std::size_t rows() const { return user_rows_; }

private:
    std::size_t add_internal_row(const std::vector<double>& a, double rhs);
    void pivot(std::size_t r, std::size_t col);

    std::size_t n_;                    // variables
    std::vector<double> cost_;         // of the variables as stored (flipped ones negated)
    std::vector<double> upper_;        // as given
    std::vector<char> flipped_;        // stored as upper - x
    std::vector<std::vector<double>> t_;  // tableau rows: x_B(r) + sum t[r][j] x_j = beta[r]
    std::vector<double> beta_;
    std::vector<std::size_t> basis_;   // basic column of each row
    std::vector<double> d_;            // reduced costs of every column
    std::vector<std::size_t> slack_of_user_row_;
    std::size_t user_rows_ = 0;
};

}  // namespace qv::optimise
