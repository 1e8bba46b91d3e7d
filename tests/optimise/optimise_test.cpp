// The optimiser room: the dense linear programme (with rows added after a
// solve), the quadratic programme of a step and the SQP method, on problems
// solved by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "optimise/lp.h"
#include "optimise/nlp.h"

namespace qv::optimise {
namespace {

// Draws in [0, 1) from a 64-bit linear congruential generator: the same on
// every platform.
struct uniform {
    std::uint64_t seed;
    double operator()()
    {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    }
};

TEST(dense_lp, a_diet_problem_and_its_multipliers)
{
    // min 3 x + 2 y subject to x + y >= 4, x + 3 y >= 6. The vertex of both
    // rows (3, 1) costs 11 and would need the multipliers y1 + y2 = 3,
    // y1 + 3 y2 = 2, y2 < 0: not optimal. The vertex (0, 4) costs 8, row 1
    // binding with multiplier 2 (the cost of y), row 2 slack (12 > 6).
    dense_lp lp({3, 2});
    lp.add_row({1, 1}, 4);
    lp.add_row({1, 3}, 6);
    const lp_solution s = lp.solve();
    ASSERT_EQ(s.status, lp_status::optimal);
    EXPECT_NEAR(s.x[0], 0, 1e-12);
    EXPECT_NEAR(s.x[1], 4, 1e-12);
    EXPECT_NEAR(s.objective, 8, 1e-12);
    EXPECT_NEAR(s.dual[0], 2, 1e-12);
    EXPECT_NEAR(s.dual[1], 0, 1e-12);
}

TEST(dense_lp, a_row_added_after_the_solve_continues_from_its_basis)
{
    // min x + y, x >= 1 (row), then x + 2 y >= 5: x = 1, y = 2, cost 3;
    // multipliers: 1 = y1 + y2, 1 = 2 y2: y2 = 0.5, y1 = 0.5.
    dense_lp lp({1, 1});
    lp.add_row({1, 0}, 1);
    lp_solution s = lp.solve();
    ASSERT_EQ(s.status, lp_status::optimal);
    EXPECT_NEAR(s.objective, 1, 1e-12);
    lp.add_row({1, 2}, 5);
    s = lp.solve();
    ASSERT_EQ(s.status, lp_status::optimal);
    EXPECT_NEAR(s.x[0], 1, 1e-12);
    EXPECT_NEAR(s.x[1], 2, 1e-12);
    EXPECT_NEAR(s.dual[0], 0.5, 1e-12);
    EXPECT_NEAR(s.dual[1], 0.5, 1e-12);
}

TEST(dense_lp, upper_bounds_negative_costs_and_infeasibility)
{
    // max x + y (min -x - y) with x <= 2, y <= 3, x + y <= 4 (-x - y >= -4): cost -4.
    dense_lp lp({-1, -1}, {2, 3});
    lp.add_row({-1, -1}, -4);
    const lp_solution s = lp.solve();
    ASSERT_EQ(s.status, lp_status::optimal);
    EXPECT_NEAR(s.objective, -4, 1e-12);
    EXPECT_NEAR(s.x[0] + s.x[1], 4, 1e-12);
    EXPECT_LE(s.x[0], 2 + 1e-12);
    EXPECT_LE(s.x[1], 3 + 1e-12);
    // x <= 1 and x >= 2: no solution.
    dense_lp bad({1}, {1});
    bad.add_row({1}, 2);
    EXPECT_EQ(bad.solve().status, lp_status::infeasible);
}

TEST(dense_lp, strong_duality_on_a_random_covering_problem)
{
    // min sum x subject to A x >= 1 with A in [0, 1): the primal's cost equals
    // the dual's sum of multipliers, and the multipliers meet A^T y <= 1.
    uniform next{12345};
    const std::size_t n = 40, m = 25;
    std::vector<std::vector<double>> a(m, std::vector<double>(n));
    for (auto& row : a) for (double& v : row) v = next();
    dense_lp lp(std::vector<double>(n, 1.0));
    for (const auto& row : a) lp.add_row(row, 1);
    const lp_solution s = lp.solve();
    ASSERT_EQ(s.status, lp_status::optimal);
    // The normalised pricing takes another path to the same optimum.
    dense_lp other(std::vector<double>(n, 1.0), {}, lp_pricing::normalised);
    for (const auto& row : a) other.add_row(row, 1);
    const lp_solution t = other.solve();
    ASSERT_EQ(t.status, lp_status::optimal);
    EXPECT_NEAR(t.objective, s.objective, 1e-10);
    double dual_sum = 0;
    for (double y : s.dual) dual_sum += y;
    EXPECT_NEAR(s.objective, dual_sum, 1e-10);
    for (std::size_t j = 0; j < n; ++j) {
        double col = 0;
        for (std::size_t i = 0; i < m; ++i) col += a[i][j] * s.dual[i];
        EXPECT_LE(col, 1 + 1e-10);
    }
    for (std::size_t i = 0; i < m; ++i) {
        double v = 0;
        for (std::size_t j = 0; j < n; ++j) v += a[i][j] * s.x[j];
        EXPECT_GE(v, 1 - 1e-10);
    }
}

TEST(dense_lp, other_right_hand_sides_from_the_last_basis)
{
    // The minimax of |x - 3| and |x - 5| over x (unknowns x, e; min e):
    // x = 4, e = 1. With the targets 1 and 6 instead, from the last optimal
    // basis: x = 3.5, e = 2.5.
    dense_lp lp({0, 1});
    const double targets[2][2] = {{3, 5}, {1, 6}};
    for (double t : targets[0]) {
        lp.add_row({-1, 1}, -t);  // e >= x - t
        lp.add_row({1, 1}, t);    // e >= t - x
    }
    lp_solution s = lp.solve();
    ASSERT_EQ(s.status, lp_status::optimal);
    EXPECT_NEAR(s.x[0], 4, 1e-12);
    EXPECT_NEAR(s.x[1], 1, 1e-12);
    for (std::size_t i = 0; i < 2; ++i) {
        lp.set_rhs(2 * i, -targets[1][i]);
        lp.set_rhs(2 * i + 1, targets[1][i]);
    }
    s = lp.solve();
    ASSERT_EQ(s.status, lp_status::optimal);
    EXPECT_NEAR(s.x[0], 3.5, 1e-12);
    EXPECT_NEAR(s.x[1], 2.5, 1e-12);
    // A variable with a negative cost is stored flipped (upper - x): its rows'
    // right-hand sides move with it. max x (<= 10) with x <= 2 (-x >= -2),
    // then x <= 7.
    dense_lp flip({-1}, {10});
    flip.add_row({-1}, -2);
    ASSERT_NEAR(flip.solve().x[0], 2, 1e-12);
    flip.set_rhs(0, -7);
    EXPECT_NEAR(flip.solve().x[0], 7, 1e-12);
    // A right-hand side that leaves no point: x >= 11 under x <= 10.
    flip.set_rhs(0, 11);
    EXPECT_EQ(flip.solve().status, lp_status::infeasible);
}

TEST(dense_lp, a_solve_from_the_last_basis_agrees_with_a_fresh_one)
{
    // Random minimax programmes of the trust-region step's shape: min e with
    // |r_i . x - t_i| <= e and 0 <= x <= w, solved afresh and from the basis
    // of other right-hand sides (by either pricing): the same optimum.
    uniform next{777};
    const std::size_t n = 12, m = 40;
    for (int trial = 0; trial < 5; ++trial) {
        std::vector<std::vector<double>> r(m, std::vector<double>(n));
        for (auto& row : r) for (double& v : row) v = next() - 0.5;
        std::vector<double> cost(n + 1, 0.0);
        cost[n] = 1;
        const auto rows_of = [&](dense_lp& lp, const std::vector<double>& t, double w, bool add) {
            std::vector<double> a(n + 1);
            std::size_t k = 0;
            const auto put = [&](double rhs) {
                if (add) lp.add_row(a, rhs);
                else lp.set_rhs(k, rhs);
                ++k;
            };
            for (std::size_t i = 0; i < m; ++i) {
                for (std::size_t j = 0; j < n; ++j) a[j] = -r[i][j];
                a[n] = 1;
                put(-t[i]);
                for (std::size_t j = 0; j < n; ++j) a[j] = r[i][j];
                put(t[i]);
            }
            for (std::size_t j = 0; j < n; ++j) {
                std::fill(a.begin(), a.end(), 0.0);
                a[j] = -1;
                put(-w);
            }
        };
        std::vector<double> t0(m), t1(m);
        for (std::size_t i = 0; i < m; ++i) {
            t0[i] = next();
            t1[i] = t0[i] + 0.3 * (next() - 0.5);
        }
        dense_lp warm(cost, {}, trial % 2 == 0 ? lp_pricing::most_negative : lp_pricing::normalised);
        rows_of(warm, t0, 1.0, true);
        ASSERT_EQ(warm.solve().status, lp_status::optimal);
        rows_of(warm, t1, 0.4, false);
        const lp_solution again = warm.solve();
        dense_lp fresh(cost);
        rows_of(fresh, t1, 0.4, true);
        const lp_solution once = fresh.solve();
        ASSERT_EQ(again.status, lp_status::optimal);
        ASSERT_EQ(once.status, lp_status::optimal);
        EXPECT_NEAR(again.objective, once.objective, 1e-10);
        // Its point meets the rows at the optimum found.
        for (std::size_t i = 0; i < m; ++i) {
            double v = 0;
            for (std::size_t j = 0; j < n; ++j) v += r[i][j] * again.x[j];
            EXPECT_LE(std::fabs(v - t1[i]), again.x[n] + 1e-10);
        }
        for (std::size_t j = 0; j < n; ++j) EXPECT_LE(again.x[j], 0.4 + 1e-12);
    }
}

TEST(quadratic_programme, the_projection_onto_a_half_plane)
{
    // min |d - (2, 1)|^2 / 2 = d.d/2 - (2, 1).d subject to -d0 - d1 >= -1:
    // the projection of (2, 1) onto d0 + d1 <= 1 is (1, 0), multiplier 1.
    const std::vector<double> b{1, 0, 0, 1}, g{-2, -1};
    std::vector<double> d, lambda;
    solve_qp(b, g, {{-1, -1}}, {-1}, d, lambda);
    EXPECT_NEAR(d[0], 1, 1e-12);
    EXPECT_NEAR(d[1], 0, 1e-12);
    EXPECT_NEAR(lambda[0], 1, 1e-12);
}

TEST(sqp, the_nearest_point_of_the_unit_disc)
{
    // min (z0 - 2)^2 + (z1 - 1)^2 subject to 1 - z0^2 - z1^2 >= 0 and z0 >= 0:
    // (2, 1) / sqrt(5). Restoration: a point outside the disc is pulled onto it.
    nlp_problem p;
    p.variables = 2;
    p.constraints = 1;
    p.linear_a = {{1, 0}};
    p.linear_b = {0};
    p.evaluate = [](const std::vector<double>& z, double& f, std::vector<double>& grad, std::vector<double>& g,
                    std::vector<double>& jac) {
        f = (z[0] - 2) * (z[0] - 2) + (z[1] - 1) * (z[1] - 1);
        grad = {2 * (z[0] - 2), 2 * (z[1] - 1)};
        g = {1 - z[0] * z[0] - z[1] * z[1]};
        jac = {-2 * z[0], -2 * z[1]};
    };
    p.restore = [](std::vector<double>& z, double& f, std::vector<double>& g) {
        const double r = std::hypot(z[0], z[1]);
        if (r <= 1) return;
        z[0] /= r;
        z[1] /= r;
        f = (z[0] - 2) * (z[0] - 2) + (z[1] - 1) * (z[1] - 1);
        g = {0};
    };
    const nlp_result r = minimise_sqp(p, {0.1, -0.5});
    EXPECT_NEAR(r.z[0], 2 / std::sqrt(5.0), 1e-6);
    EXPECT_NEAR(r.z[1], 1 / std::sqrt(5.0), 1e-6);
}

TEST(sqp, no_trial_outside_the_linear_constraints_is_evaluated)
{
    // The step's QP can leave a linear row by its rounding where the step is
    // huge (1e41 in a profile's search, whose evaluations then cost in
    // proportion to the slopes they were given); a start just outside the
    // row z0 >= 0, with the objective pulling further out, stands for it.
    // The trials stay outside: none may be evaluated, only the start.
    nlp_problem p;
    p.variables = 2;
    p.constraints = 1;
    p.linear_a = {{1, 0}};
    p.linear_b = {0};
    int evaluations = 0, outside = 0;
    p.evaluate = [&](const std::vector<double>& z, double& f, std::vector<double>& grad, std::vector<double>& g,
                     std::vector<double>& jac) {
        ++evaluations;
        if (z[0] < -1e-12) ++outside;
        f = (z[0] + 2) * (z[0] + 2) + (z[1] - 1) * (z[1] - 1);
        grad = {2 * (z[0] + 2), 2 * (z[1] - 1)};
        g = {1 - z[0] * z[0] - z[1] * z[1]};
        jac = {-2 * z[0], -2 * z[1]};
    };
    p.restore = [](std::vector<double>&, double&, std::vector<double>&) {};
    const nlp_result r = minimise_sqp(p, {-1e-6, 0.2});
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(outside, 1);
    EXPECT_EQ(r.z, (std::vector<double>{-1e-6, 0.2}));
}

}  // namespace
}  // namespace qv::optimise
