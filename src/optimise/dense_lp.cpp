// The simplex method on the dual. The primal
//
//     minimise c^T x  subject to  G x <= h,  x >= 0
//
// has the dual
//
//     maximise -h^T y  subject to  -G^T y <= c,  y >= 0,
//
// which with c >= 0 starts feasible at y = 0, its slacks the basis: no first
// phase. The dual has one row per primal unknown (n, small) and one column
// per primal constraint (m, many), so the tableau is n rows by m + n columns.
// At the dual's optimum the objective row under slack k holds primal x_k
// (the shadow price of dual row k). A primal without a feasible point has an
// unbounded dual: a column that improves the objective with no row to stop
// it.
//
// Degeneracy: most rows of c are 0 in the uses here, and a dual vertex with
// many zero right-hand sides can cycle under the largest-coefficient rule.
// Each c_k is raised by a distinct amount below 1e-9 of the largest c (the
// primal objective then breaks its ties by the x_k, which changes its value
// by no more than that times sum x), and a pivot limit ends the search if
// cycling remains.
#include "optimise/dense_lp.h"

#include <algorithm>
#include <cmath>

namespace qv::optimise {

namespace {

// row[j] -= f * pivot[j] for j < count: the pivot's elimination, the work of
// the method. Compiled for the x86-64 baseline and for AVX2 (chosen once); each
// element is one product and one difference either way (no fused
// multiply-add: -ffp-contract=off), so both give the same bits.
void eliminate_base(double* row, const double* pivot, double f, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) row[j] -= f * pivot[j];
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void eliminate_avx2(double* row, const double* pivot, double f, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) row[j] -= f * pivot[j];
}
#endif

using eliminate_fn = void (*)(double*, const double*, double, std::size_t);

eliminate_fn choose_eliminate()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) return eliminate_avx2;
#endif
    return eliminate_base;
}

}  // namespace

namespace {

// The pivoting from a feasible basis of the dual's tableau to its optimum.
lp_status pivot_to_optimum(lp_workspace& ws, std::vector<double>& x)
{
    const std::size_t n = ws.n, m = ws.m, cols = m + n, width = cols + 1;
    std::vector<double>& t = ws.t;
    std::vector<double>& z = ws.z;
    std::vector<std::size_t>& basis = ws.basis;
    // Scale of the entries, for the tolerances of the pivot choice.
    double scale = 0;
    for (double v : t) scale = std::max(scale, std::fabs(v));
    const double eps = 1e-11 * std::max(scale, 1.0);
    double z_scale = 0;
    for (double v : z) z_scale = std::max(z_scale, std::fabs(v));
    const double z_eps = 1e-12 * std::max(z_scale, 1.0);

    static const eliminate_fn eliminate = choose_eliminate();
    const std::size_t limit = 50 * (m + n) + 1000;
    for (std::size_t pivots = 0;; ++pivots) {
        if (pivots == limit) return lp_status::pivot_limit;
        // Entering column: the most negative reduced cost.
        std::size_t pc = cols;
        double best = -z_eps;
        for (std::size_t j = 0; j < cols; ++j) {
            if (z[j] < best) {
                best = z[j];
                pc = j;
            }
        }
        if (pc == cols) break;
        // Leaving row: the least ratio; ties to the lower basis index.
        std::size_t pr = n;
        double ratio = 0;
        for (std::size_t r = 0; r < n; ++r) {
            const double a = t[r * width + pc];
            if (a > eps) {
                const double q = t[r * width + cols] / a;
                if (pr == n || q < ratio || (q == ratio && basis[r] < basis[pr])) {
                    pr = r;
                    ratio = q;
                }
            }
        }
        if (pr == n) return lp_status::infeasible;
        double* prow = &t[pr * width];
        const double inv = 1 / prow[pc];
        for (std::size_t j = 0; j < width; ++j) prow[j] *= inv;
        prow[pc] = 1;
        for (std::size_t r = 0; r < n; ++r) {
            if (r == pr) continue;
            double* row = &t[r * width];
            const double f = row[pc];
            if (f == 0) continue;
            eliminate(row, prow, f, width);
            row[pc] = 0;
        }
        const double f = z[pc];
        eliminate(z.data(), prow, f, width);
        z[pc] = 0;
        basis[pr] = pc;
    }
    x.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) x[k] = std::max(0.0, z[m + k]);
    ws.ready = true;
    return lp_status::optimal;
}

}  // namespace

lp_status lp_minimise(std::span<const double> c, std::span<const double> g, std::span<const double> h,
                      std::vector<double>& x, lp_workspace& ws)
{
    const std::size_t n = c.size();
    const std::size_t m = h.size();
    const std::size_t cols = m + n;
    const std::size_t width = cols + 1;  // the right-hand side last
    ws.n = n;
    ws.m = m;
    ws.ready = false;
    ws.t.assign(n * width, 0.0);
    ws.z.assign(width, 0.0);  // reduced costs of the maximisation; its value last
    ws.basis.resize(n);
    double c_top = 0;
    for (double ck : c) c_top = std::max(c_top, ck);
    const double nudge = (c_top > 0 ? c_top : 1) * 1e-9;
    for (std::size_t k = 0; k < n; ++k) {
        double* row = &ws.t[k * width];
        for (std::size_t i = 0; i < m; ++i) row[i] = -g[i * n + k];
        row[m + k] = 1;
        row[cols] = c[k] + nudge * static_cast<double>(k + 1) / static_cast<double>(n);
        ws.basis[k] = m + k;
    }
    for (std::size_t i = 0; i < m; ++i) ws.z[i] = h[i];  // -(objective coefficient -h_i)
    return pivot_to_optimum(ws, x);
}

lp_status lp_minimise(std::span<const double> c, std::span<const double> g, std::span<const double> h,
                      std::vector<double>& x)
{
    lp_workspace ws;
    return lp_minimise(c, g, h, x, ws);
}

lp_status lp_resolve(std::span<const double> h, std::vector<double>& x, lp_workspace& ws)
{
    if (!ws.ready || h.size() != ws.m) return lp_status::infeasible;
    const std::size_t n = ws.n, m = ws.m, width = m + n + 1;
    // z = cost - sum over the rows of the basic column's cost times the row,
    // cost = (h, 0): every basic column's reduced cost 0 again.
    std::fill(ws.z.begin(), ws.z.end(), 0.0);
    for (std::size_t i = 0; i < m; ++i) ws.z[i] = h[i];
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t b = ws.basis[r];
        const double f = b < m ? h[b] : 0;
        if (f == 0) continue;
        const double* row = &ws.t[r * width];
        for (std::size_t j = 0; j < width; ++j) ws.z[j] -= f * row[j];
    }
    for (std::size_t r = 0; r < n; ++r) ws.z[ws.basis[r]] = 0;
    ws.ready = false;
    return pivot_to_optimum(ws, x);
}

}  // namespace qv::optimise
