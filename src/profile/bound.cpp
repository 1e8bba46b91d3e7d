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

}  // namespace

lower_bound grms_lower_bound(const requirement& req)
{
    const std::size_t nf = req.fn.size();
    // Cells of the band, 96 per octave; the programme's masses sit at their
    // centres (in ln f).
    const double span = std::log(req.fmax / req.fmin);
    const std::size_t cells = static_cast<std::size_t>(std::ceil(span / ln2 * cells_per_octave));
    lower_bound lb;
    lb.freq.resize(cells + 1);
    for (std::size_t j = 0; j <= cells; ++j) {
        lb.freq[j] = req.fmin * std::exp(span * static_cast<double>(j) / static_cast<double>(cells));
    }
    lb.freq[0] = req.fmin;
    lb.freq[cells] = req.fmax;
    std::vector<double> node(cells);
    for (std::size_t j = 0; j < cells; ++j) node[j] = std::sqrt(lb.freq[j] * lb.freq[j + 1]);

    // trans[i][j]: rows scaled by 1 / m0_min, columns by their largest entry,
    // then each row by its own largest entry (row_scale), so that no row
    // falls below the simplex's pivot tolerance where the targets span many
    // decades: row i reads sum_j a_ij x_j >= 1 / row_scale_i, and its
    // multiplier, taken back to the row of right-hand side 1, is
    // dual_i / row_scale_i.
    std::vector<std::vector<double>> trans(nf, std::vector<double>(cells));
    std::vector<double> col_scale(cells, 0.0);
    for (std::size_t i = 0; i < nf; ++i) {
        for (std::size_t j = 0; j < cells; ++j) {
            trans[i][j] = transmissibility(node[j] / req.fn[i], req.dam);
            col_scale[j] = std::max(col_scale[j], trans[i][j] / req.m0_min[i]);
        }
    }
    std::vector<double> cost(cells);
    for (std::size_t j = 0; j < cells; ++j) cost[j] = 1 / col_scale[j];
    optimise::dense_lp lp(cost);
    std::vector<int> taken(nf, -1);
    std::vector<double> row(cells), row_scale(nf, 1.0);
    const auto take = [&](std::size_t i) {
        double largest = 0;
        for (std::size_t j = 0; j < cells; ++j) {
            row[j] = trans[i][j] / req.m0_min[i] / col_scale[j];
            largest = std::max(largest, row[j]);
        }
        if (largest > 0) row_scale[i] = largest;
        for (double& v : row) v /= row_scale[i];
        taken[i] = static_cast<int>(lp.add_row(row, 1.0 / row_scale[i]));
    };
    for (std::size_t i = 0; i < nf; i += 8) take(i);
    if (taken[nf - 1] < 0) take(nf - 1);
    optimise::lp_solution sol;
    std::vector<double> mass(cells, 0.0);
    for (;;) {
        sol = lp.solve();
        ++lb.rounds;
        lb.pivots += sol.pivots;
        if (sol.status != optimise::lp_status::optimal) break;
        for (std::size_t j = 0; j < cells; ++j) mass[j] = sol.x[j] / col_scale[j];
        bool added = false;
        for (std::size_t i = 0; i < nf; ++i) {
            if (taken[i] >= 0) continue;
            double m0 = 0;
            for (std::size_t j = 0; j < cells; ++j) m0 += trans[i][j] * mass[j];
            if (m0 < req.m0_min[i] * (1 - 1e-9)) {
                take(i);
                added = true;
            }
        }
        if (!added) break;
    }
    lb.rows = static_cast<int>(lp.rows());
    double area = 0;
    lb.psd.resize(cells);
    for (std::size_t j = 0; j < cells; ++j) {
        area += mass[j];
        lb.psd[j] = mass[j] / (lb.freq[j + 1] - lb.freq[j]);
    }
    lb.lp_grms = std::sqrt(area);
    if (sol.status != optimise::lp_status::optimal) return lb;

    // The certificate. y_i = dual_i / m0_min_i, and phi(f) = sum_i y_i
    // trans(f / fn_i). For any PSD P that meets the requirement, with t the
    // largest phi over the band: area = integral of P >= integral of P phi / t
    // = sum_i y_i m0_i / t >= sum_i y_i m0_min_i / t = sum_i dual_i / t.
    // t is bounded from above over cells by the sum of each term's largest
    // value over the cell (max_transmissibility); cells whose bound exceeds
    // the largest phi found at a point by more than 1e-5 are halved, until
    // none does or they are 2^-30 of a grid cell.
    std::vector<double> y;
    std::vector<double> fy;
    double value = 0;
    for (std::size_t i = 0; i < nf; ++i) {
        if (taken[i] < 0) continue;
        const double d = sol.dual[static_cast<std::size_t>(taken[i])] / row_scale[i];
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
    lb.grms = t > 0 ? std::sqrt(value / t) : 0;
    return lb;
}

}  // namespace qv::profile
