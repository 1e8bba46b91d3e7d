/*
 * Runs the recursion on y itself, four oscillators at a time, each group passing over the whole of
 * x from rest and writing its rows straight into y.
 */
#include "response/history.h"

namespace qv::response {

void response_history(std::span<const sdof_coeffs> c, std::span<const double> x, std::span<double> y)
{
    const std::size_t n = x.size();
    // Four oscillators side by side: each recursion is a chain of dependent
    // multiply-adds, and four chains hide each other's latency.
    constexpr std::size_t lanes = 4;
    for (std::size_t l0 = 0; l0 < c.size(); l0 += lanes) {
        // The last group may be partial: 6 oscillators give m = 4, then 2. Its spare lanes keep
        // zero coefficients and are not written out.
        const std::size_t m = c.size() - l0 < lanes ? c.size() - l0 : lanes;
        double b0[lanes] = {}, b1[lanes] = {}, b2[lanes] = {}, a1[lanes] = {}, a2[lanes] = {};
        double y1[lanes] = {}, y2[lanes] = {};
        for (std::size_t l = 0; l < m; ++l) {
            b0[l] = c[l0 + l].b0;
            b1[l] = c[l0 + l].b1;
            b2[l] = c[l0 + l].b2;
            a1[l] = c[l0 + l].a1;
            a2[l] = c[l0 + l].a2;
        }
        double x1 = 0, x2 = 0;
        // Row l0 starts here, so y needs room for c.size() * n values.
        double* out = y.data() + l0 * n;
        for (std::size_t i = 0; i < n; ++i) {
            const double x0 = x[i];
            for (std::size_t l = 0; l < lanes; ++l) {
                const double v = b0[l] * x0 + b1[l] * x1 + b2[l] * x2 - a2[l] * y2[l] - a1[l] * y1[l];
                // Shift before storing v, or y[n-2] would be lost.
                y2[l] = y1[l];
                y1[l] = v;
            }
            for (std::size_t l = 0; l < m; ++l) out[l * n + i] = y1[l];
            x2 = x1;
            x1 = x0;
        }
    }
}

}  // namespace qv::response
