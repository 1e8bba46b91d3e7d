#include "optimise/nlp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::optimise {

namespace {

// Solves the dense system m x = r (size n, row-major) by Gaussian elimination
// with partial pivoting; false when it is singular.
bool solve_dense(std::vector<double> m, std::vector<double>& r, std::size_t n)
{
    // Works on its own copy of m, while r is overwritten, in the end by the solution. Row
    // exchanges are essential: the systems of solve_qp have zeros on the diagonal for the working
    // rows.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        for (std::size_t k = c + 1; k < n; ++k) {
            if (std::abs(m[k * n + c]) > std::abs(m[piv * n + c])) piv = k;
        }
        // The negated test also stops on a pivot that is not a number.
        if (!(std::abs(m[piv * n + c]) > 1e-300)) return false;
        if (piv != c) {
            for (std::size_t j = 0; j < n; ++j) std::swap(m[c * n + j], m[piv * n + j]);
            std::swap(r[c], r[piv]);
        }
        for (std::size_t k = c + 1; k < n; ++k) {
            const double f = m[k * n + c] / m[c * n + c];
            if (f == 0) continue;
            for (std::size_t j = c; j < n; ++j) m[k * n + j] -= f * m[c * n + j];
            r[k] -= f * r[c];
        }
    }
    for (std::size_t c = n; c-- > 0;) {
        double v = r[c];
        for (std::size_t j = c + 1; j < n; ++j) v -= m[c * n + j] * r[j];
        r[c] = v / m[c * n + c];
    }
    return true;
}

}  // namespace

void solve_qp(const std::vector<double>& bm, const std::vector<double>& g, const std::vector<std::vector<double>>& a,
              const std::vector<double>& b, std::vector<double>& d, std::vector<double>& lambda)
{
    const std::size_t n = g.size(), rows = a.size();
    d.assign(n, 0.0);
    lambda.assign(rows, 0.0);
    std::vector<std::size_t> work;  // the working set: rows held at equality
    std::vector<char> in(rows, 0);
    // After a full step that no row blocked, d is the minimiser on the
    // working set: the next step is zero but for rounding, which an absolute
    // test alone would chase forever where d is large.
    bool at_minimum = false;
    for (int iter = 0; iter < 1000; ++iter) {
        // The step p of the equality problem: [B -A_W^T; A_W 0] [p; l] = [-(g + B d); 0].
        const std::size_t w = work.size(), size = n + w;
        // The first n equations make the model's gradient after the step a combination of the
        // working rows; the last w, with right-hand side 0, keep those rows at equality.
        std::vector<double> m(size * size, 0.0), r(size, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            double grad = g[k];
            for (std::size_t q = 0; q < n; ++q) {
                m[k * size + q] = bm[k * n + q];
                grad += bm[k * n + q] * d[q];
            }
            r[k] = -grad;
        }
        for (std::size_t e = 0; e < w; ++e) {
            for (std::size_t k = 0; k < n; ++k) {
                m[k * size + n + e] = -a[work[e]][k];
                m[(n + e) * size + k] = a[work[e]][k];
            }
        }
        // On this exit, as when the iterations run out, d holds the last point reached and lambda
        // is still all 0.
        if (!solve_dense(m, r, size)) return;
        double longest = 0;
        for (std::size_t k = 0; k < n; ++k) longest = std::max(longest, std::abs(r[k]));
        if (longest < 1e-13 || at_minimum) {
            at_minimum = false;
            // At the optimum of the working set: drop the row of most negative multiplier, if any.
            std::size_t drop = w;
            // A multiplier below 0 means that moving off its row into the feasible side lowers the
            // model. The small margin keeps rounding from dropping a row.
            double most = -1e-12;
            for (std::size_t e = 0; e < w; ++e) {
                if (r[n + e] < most) {
                    most = r[n + e];
                    drop = e;
                }
            }
            if (drop == w) {
                for (std::size_t e = 0; e < w; ++e) lambda[work[e]] = r[n + e];
                return;
            }
            in[work[drop]] = 0;
            work.erase(work.begin() + static_cast<std::ptrdiff_t>(drop));
            continue;
        }
        // The longest step along p that keeps every row, and the row that blocks it.
        double alpha = 1;
        std::size_t block = rows;
        for (std::size_t q = 0; q < rows; ++q) {
            if (in[q]) continue;
            double ap = 0, ad = 0;
            for (std::size_t k = 0; k < n; ++k) {
                ap += a[q][k] * r[k];
                ad += a[q][k] * d[k];
            }
            // Only a row whose value falls along p can block. With a d = 3, b = 1 and a p = -4 the
            // step stops at (1 - 3) / -4 = 0.5. Where rounding has left a d just below b the
            // quotient is negative, and the 0 prevents a step backwards.
            if (ap < -1e-14) {
                const double t = std::max(0.0, (b[q] - ad) / ap);
                if (t < alpha) {
                    alpha = t;
                    block = q;
                }
            }
        }
        for (std::size_t k = 0; k < n; ++k) d[k] += alpha * r[k];
        // A blocked step leaves the flag off: the added row changes the equality problem, whose
        // minimiser is not yet reached.
        at_minimum = block == rows;
        if (block < rows) {
            in[block] = 1;
            work.push_back(block);
        }
    }
}

nlp_result minimise_sqp(const nlp_problem& problem, std::vector<double> z0, const nlp_options& options)
{
    const std::size_t n = problem.variables, m = problem.constraints;
    nlp_result result;
    std::vector<double> z = std::move(z0), grad(n), g(m), jac(m * n);
    double f = 0;
    problem.evaluate(z, f, grad, g, jac);
    ++result.evaluations;
    problem.restore(z, f, g);
    std::vector<double> bm(n * n, 0.0);
    for (std::size_t k = 0; k < n; ++k) bm[k * n + k] = 1;
    bool scaled = false;
    std::vector<std::vector<double>> rows(problem.linear_a.size() + m, std::vector<double>(n));
    std::vector<double> rhs(rows.size()), d, lambda, trial(n), grad_t(n), g_t(m), jac_t(m * n);
    for (; result.steps < options.max_steps; ++result.steps) {
        // The linearised constraints in the step d.
        for (std::size_t r = 0; r < problem.linear_a.size(); ++r) {
            double v = -problem.linear_b[r];
            for (std::size_t k = 0; k < n; ++k) v += problem.linear_a[r][k] * z[k];
            rows[r] = problem.linear_a[r];
            rhs[r] = std::min(0.0, -v);
        }
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t r = problem.linear_a.size() + i;
            for (std::size_t k = 0; k < n; ++k) rows[r][k] = jac[i * n + k];
            rhs[r] = std::min(0.0, -g[i]);
        }
        solve_qp(bm, grad, rows, rhs, d, lambda);
        double longest = 0, slope = 0;
        for (std::size_t k = 0; k < n; ++k) {
            longest = std::max(longest, std::abs(d[k]));
            slope += grad[k] * d[k];
        }
        if (longest < options.tolerance || !(slope < 0)) break;
        // Backtracking on the merit f + max(0, -min g); the point is feasible here.
        double step = 1, f_t = 0;
        bool taken = false;
        for (int halving = 0; halving < 40; ++halving) {
            for (std::size_t k = 0; k < n; ++k) trial[k] = z[k] + step * d[k];
            // The linear constraints first: a trial outside them is not
            // evaluated at all (the problem's functions need not hold there,
            // and may cost without bound: a profile's segment far steeper
            // than its slope limit takes panels in proportion to its slope).
            bool linear_ok = true;
            for (std::size_t r = 0; r < problem.linear_a.size() && linear_ok; ++r) {
                double v = -problem.linear_b[r];
                for (std::size_t k = 0; k < n; ++k) v += problem.linear_a[r][k] * trial[k];
                linear_ok = v >= -1e-12;
            }
            if (!linear_ok) {
                step /= 2;
                continue;
            }
            problem.evaluate(trial, f_t, grad_t, g_t, jac_t);
            ++result.evaluations;
            double worst = 0;
            for (double gi : g_t) worst = std::max(worst, -gi);
            if (std::isfinite(f_t) && f_t + worst <= f + 1e-4 * step * slope) {
                taken = true;
                break;
            }
            step /= 2;
        }
        if (!taken) break;
        problem.restore(trial, f_t, g_t);
        // BFGS on the Lagrangian's gradient, damped to keep B positive definite.
        std::vector<double> s(n), y(n), bs(n, 0.0);
        double sy = 0, sbs = 0;
        for (std::size_t k = 0; k < n; ++k) {
            s[k] = trial[k] - z[k];
            double gl_new = grad_t[k], gl_old = grad[k];
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t r = problem.linear_a.size() + i;
                gl_new -= lambda[r] * jac_t[i * n + k];
                gl_old -= lambda[r] * jac[i * n + k];
            }
            y[k] = gl_new - gl_old;
        }
        if (!scaled) {
            double sy0 = 0, yy0 = 0;
            for (std::size_t k = 0; k < n; ++k) {
                sy0 += s[k] * y[k];
                yy0 += y[k] * y[k];
            }
            if (sy0 > 0 && yy0 > 0) {
                for (std::size_t k = 0; k < n; ++k) bm[k * n + k] = yy0 / sy0;
                scaled = true;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t q = 0; q < n; ++q) bs[k] += bm[k * n + q] * s[q];
            sbs += s[k] * bs[k];
            sy += s[k] * y[k];
        }
        if (sy < 0.2 * sbs) {
            const double theta = 0.8 * sbs / (sbs - sy);
            sy = 0;
            for (std::size_t k = 0; k < n; ++k) {
                y[k] = theta * y[k] + (1 - theta) * bs[k];
                sy += s[k] * y[k];
            }
        }
        if (sbs > 0 && sy > 0) {
            for (std::size_t k = 0; k < n; ++k) {
                for (std::size_t q = 0; q < n; ++q) bm[k * n + q] += y[k] * y[q] / sy - bs[k] * bs[q] / sbs;
            }
        }
        z = trial;
        f = f_t;
        grad = grad_t;
        g = g_t;
        jac = jac_t;
    }
    result.z = z;
    result.f = f;
    return result;
}

}  // namespace qv::optimise
