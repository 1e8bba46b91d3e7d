// The certified lower bound on the GRMS of any PSD that meets the requirement.
//
// Lower bound. The linear programme: least total mass of point masses at
// 96 per octave across the band such that sum_j M_j trans(f_j / fn_i) >=
// m0_min_i. Cutting planes: it starts from every eighth natural frequency
// and takes in those its optimum leaves short, each solve continuing from the
// last basis, until none is. Its dual multipliers y certify a bound for any
// PSD whatever (weak duality): with phi(f) = sum_i y_i trans(f / fn_i) /
// m0_min_i and t at or above the largest phi over the band, every PSD that
// meets the requirement has area >= sum_i y_i / t. t comes from upper bounds
// of phi over cells, refined where they exceed the largest phi found; it
// holds whatever the rounding of the simplex steps.

#include "profile/problem.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "optimise/lp.h"
#include "oscillator/oscillator.h"

namespace qv::profile {

namespace {

// Point masses of the lower bound's programme per octave: the programme's
// optimum exceeds the least area over all PSDs by a share that falls as the
// square of their spacing (a few 1e-4 at Q 10), and the certificate holds
// whatever the spacing.
constexpr double cells_per_octave = 96;

// The cells of the bound's certificate that may be halved, in all: the
// halving ends there and every cell still open counts at its upper bound,
// which keeps the certificate (only looser).
constexpr int max_certificate_cells = 1000000;

// The band's cell edges (Hz) into lb.freq, 96 per octave; returns the cell
// centres (in ln f), where the programme's masses sit.
std::vector<double> band_cells(const requirement& req, lower_bound& lb)
{
    const double span = std::log(req.fmax / req.fmin);
    const std::size_t cells = static_cast<std::size_t>(std::ceil(span / ln2 * cells_per_octave));
    lb.freq.resize(cells + 1);
    for (std::size_t j = 0; j <= cells; ++j) {
        lb.freq[j] = req.fmin * std::exp(span * static_cast<double>(j) / static_cast<double>(cells));
    }
    lb.freq[0] = req.fmin;
    lb.freq[cells] = req.fmax;
    std::vector<double> node(cells);
    for (std::size_t j = 0; j < cells; ++j) node[j] = std::sqrt(lb.freq[j] * lb.freq[j + 1]);
    return node;
}

// The bound's linear programme and the rows it has taken in.
// trans[i][j]: rows scaled by 1 / m0_min, columns by their largest entry,
// then each row by its own largest entry (row_scale), so that no row
// falls below the simplex's pivot tolerance where the targets span many
// decades: row i reads sum_j a_ij x_j >= 1 / row_scale_i, and its
// multiplier, taken back to the row of right-hand side 1, is
// dual_i / row_scale_i.
struct bound_programme {
    std::vector<std::vector<double>> trans;
    std::vector<double> col_scale;
    std::optional<optimise::dense_lp> lp;
    std::vector<int> taken;  // each natural frequency's row, or -1
    std::vector<double> row, row_scale;
};

// The transmissibilities of every natural frequency at every node, the
// column scales and the programme without rows.
void set_up_programme(const requirement& req, const std::vector<double>& node, bound_programme& bp)
{
    const std::size_t nf = req.fn.size(), cells = node.size();
    bp.trans.assign(nf, std::vector<double>(cells));
    bp.col_scale.assign(cells, 0.0);
    for (std::size_t i = 0; i < nf; ++i) {
        for (std::size_t j = 0; j < cells; ++j) {
            bp.trans[i][j] = transmissibility(node[j] / req.fn[i], req.dam);
            bp.col_scale[j] = std::max(bp.col_scale[j], bp.trans[i][j] / req.m0_min[i]);
        }
    }
    std::vector<double> cost(cells);
    for (std::size_t j = 0; j < cells; ++j) cost[j] = 1 / bp.col_scale[j];
    bp.lp.emplace(cost);
    bp.taken.assign(nf, -1);
    bp.row.assign(cells, 0.0);
    bp.row_scale.assign(nf, 1.0);
}

// The row of natural frequency i into the programme.
void take(const requirement& req, bound_programme& bp, std::size_t i)
{
    const std::size_t cells = bp.row.size();
    double largest = 0;
    for (std::size_t j = 0; j < cells; ++j) {
        bp.row[j] = bp.trans[i][j] / req.m0_min[i] / bp.col_scale[j];
        largest = std::max(largest, bp.row[j]);
    }
    if (largest > 0) bp.row_scale[i] = largest;
    for (double& v : bp.row) v /= bp.row_scale[i];
    bp.taken[i] = static_cast<int>(bp.lp->add_row(bp.row, 1.0 / bp.row_scale[i]));
}

// Cutting planes: from every eighth natural frequency and the last, each
// solve taking in those its optimum leaves short, until none is. The masses
// of the last solve (per cell, G^2) in `mass`.
optimise::lp_solution solve_with_cuts(const requirement& req, bound_programme& bp, lower_bound& lb,
                                      std::vector<double>& mass)
{
    const std::size_t nf = req.fn.size(), cells = bp.row.size();
    for (std::size_t i = 0; i < nf; i += 8) take(req, bp, i);
    if (bp.taken[nf - 1] < 0) take(req, bp, nf - 1);
    optimise::lp_solution sol;
    mass.assign(cells, 0.0);
    for (;;) {
        sol = bp.lp->solve();
        ++lb.rounds;
        lb.pivots += sol.pivots;
        if (sol.status != optimise::lp_status::optimal) break;
        for (std::size_t j = 0; j < cells; ++j) mass[j] = sol.x[j] / bp.col_scale[j];
        bool added = false;
        for (std::size_t i = 0; i < nf; ++i) {
            if (bp.taken[i] >= 0) continue;
            double m0 = 0;
            for (std::size_t j = 0; j < cells; ++j) m0 += bp.trans[i][j] * mass[j];
            if (m0 < req.m0_min[i] * (1 - 1e-9)) {
                take(req, bp, i);
                added = true;
            }
        }
        if (!added) break;
    }
    lb.rows = static_cast<int>(bp.lp->rows());
    return sol;
}

// The certificate. y_i = dual_i / m0_min_i, and phi(f) = sum_i y_i
// trans(f / fn_i). For any PSD P that meets the requirement, with t the
// largest phi over the band: area = integral of P >= integral of P phi / t
// = sum_i y_i m0_i / t >= sum_i y_i m0_min_i / t = sum_i dual_i / t.
// t is bounded from above over cells by the sum of each term's largest
// value over the cell (max_transmissibility); cells whose bound exceeds
// the largest phi found at a point by more than 1e-5 are halved, until
// none does or they are 2^-30 of a grid cell. Returns the certified GRMS.
double certified_grms(const requirement& req, const bound_programme& bp, const optimise::lp_solution& sol,
                      const lower_bound& lb, const std::vector<double>& node)
{
    const std::size_t nf = req.fn.size(), cells = node.size();
    std::vector<double> y;
    std::vector<double> fy;
    double value = 0;
    for (std::size_t i = 0; i < nf; ++i) {
        if (bp.taken[i] < 0) continue;
        const double d = sol.dual[static_cast<std::size_t>(bp.taken[i])] / bp.row_scale[i];
        if (d > 0) {
            y.push_back(d / req.m0_min[i]);
            fy.push_back(req.fn[i]);
            value += d;
        }
    }
    const auto phi = [&](double f) {
        double v = 0;
        for (std::size_t q = 0; q < y.size(); ++q) v += y[q] * transmissibility(f / fy[q], req.dam);
        return v;
    };
    const auto phi_bound = [&](double fa, double fb) {
        double v = 0;
        for (std::size_t q = 0; q < y.size(); ++q) v += y[q] * max_transmissibility(fa / fy[q], fb / fy[q], req.dam);
        return v;
    };
    struct cell {
        double fa, fb, upper;
        int depth;
    };
    std::vector<cell> open;
    double found = 0, t = 0;
    int halved = 0;
    for (std::size_t j = 0; j < cells; ++j) {
        found = std::max(found, phi(node[j]));
        open.push_back({lb.freq[j], lb.freq[j + 1], phi_bound(lb.freq[j], lb.freq[j + 1]), 0});
    }
    while (!open.empty()) {
        const cell c = open.back();
        open.pop_back();
        if (c.upper <= found * (1 + 1e-3) || c.depth >= 30 || halved >= max_certificate_cells) {
            t = std::max(t, c.upper);
            continue;
        }
        ++halved;
        const double mid = std::sqrt(c.fa * c.fb);
        found = std::max(found, phi(mid));
        open.push_back({c.fa, mid, phi_bound(c.fa, mid), c.depth + 1});
        open.push_back({mid, c.fb, phi_bound(mid, c.fb), c.depth + 1});
    }
    return t > 0 ? std::sqrt(value / t) : 0;
}

}  // namespace

lower_bound grms_lower_bound(const requirement& req)
{
    lower_bound lb;
    const std::vector<double> node = band_cells(req, lb);
    const std::size_t cells = node.size();
    bound_programme bp;
    set_up_programme(req, node, bp);
    std::vector<double> mass;
    const optimise::lp_solution sol = solve_with_cuts(req, bp, lb, mass);
    // The programme's optimum as a PSD: its masses over their cells.
    double area = 0;
    lb.psd.resize(cells);
    for (std::size_t j = 0; j < cells; ++j) {
        area += mass[j];
        lb.psd[j] = mass[j] / (lb.freq[j + 1] - lb.freq[j]);
    }
    lb.lp_grms = std::sqrt(area);
    if (sol.status != optimise::lp_status::optimal) return lb;
    lb.grms = certified_grms(req, bp, sol, lb, node);
    return lb;
}

}  // namespace qv::profile
