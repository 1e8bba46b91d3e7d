// The ramp-invariant coefficients against the oscillator's exact response to a
// piecewise-linear input, computed here another way: the state transition of
// the equation of motion over one step, with the input and its slope as two
// more state variables,
//
//     d/dt [z, z', a, s] = [z', -w^2 z - 2 zeta w z' - a, s, 0],
//     y = -(w^2 z + 2 zeta w z'),
//
// and the transition matrix exp(M T) from its Taylor series (scaling and
// squaring) in long double: no trigonometric function, no partial fractions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "response/response.h"

namespace {

using qv::response::ramp_invariant;
using qv::response::sdof_coeffs;
using ld = long double;
using mat4 = std::array<std::array<ld, 4>, 4>;
using vec4 = std::array<ld, 4>;

mat4 mul(const mat4& a, const mat4& b)
{
    mat4 c{};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t j = 0; j < 4; ++j) c[i][j] += a[i][k] * b[k][j];
    return c;
}

vec4 mul(const mat4& a, const vec4& v)
{
    vec4 r{};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) r[i] += a[i][j] * v[j];
    return r;
}

// exp(M T) for the oscillator of natural frequency fn (Hz), damping zeta, step
// dt (s): scaled by 2^-s to a norm below 1/8, 30 Taylor terms (the last below
// 1e-60 of the first), squared back s times.
mat4 transition(ld fn, ld zeta, ld dt)
{
    const ld w = 2 * std::numbers::pi_v<ld> * fn;
    mat4 m{};
    m[0][1] = 1;
    m[1][0] = -w * w;
    m[1][1] = -2 * zeta * w;
    m[1][2] = -1;
    m[2][3] = 1;
    // Norm of M dt (largest column sum).
    ld norm = 0;
    for (std::size_t j = 0; j < 4; ++j) {
        ld col = 0;
        for (std::size_t i = 0; i < 4; ++i) col += std::fabs(m[i][j] * dt);
        norm = std::max(norm, col);
    }
    int s = 0;
    while (norm > 0.125L) {
        norm /= 2;
        ++s;
    }
    const ld h = std::ldexp(dt, -s);
    mat4 a{}, term{}, sum{};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) a[i][j] = m[i][j] * h;
    for (std::size_t i = 0; i < 4; ++i) term[i][i] = sum[i][i] = 1;
    for (int k = 1; k <= 30; ++k) {
        term = mul(term, a);
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = 0; j < 4; ++j) {
                term[i][j] /= k;
                sum[i][j] += term[i][j];
            }
    }
    for (int k = 0; k < s; ++k) sum = mul(sum, sum);
    return sum;
}

// Exact response at the sample times to the input x, linear between samples,
// 0 before x[0], the oscillator at rest until then.
std::vector<ld> exact_response(const std::vector<double>& x, ld fn, ld zeta, ld dt)
{
    const mat4 phi = transition(fn, zeta, dt);
    const ld w = 2 * std::numbers::pi_v<ld> * fn;
    vec4 st{};  // [z, z', a, slope] at the start of the step
    ld prev = 0;
    std::vector<ld> y;
    for (const double xn : x) {
        st[2] = prev;
        st[3] = (static_cast<ld>(xn) - prev) / dt;
        st = mul(phi, st);
        y.push_back(-(w * w * st[0] + 2 * zeta * w * st[1]));
        prev = xn;
    }
    return y;
}

struct coeff_case {
    double fn_fs;  // natural frequency over sample rate
    double zeta;
};

std::vector<coeff_case> coeff_cases()
{
    std::vector<coeff_case> cases;
    for (const double r : {0.002, 0.005, 0.02, 0.1, 0.25, 0.4, 0.49})
        for (const double z : {0.0, 0.001, 0.01, 0.05, 0.2, 0.5}) cases.push_back({r, z});
    return cases;
}

// Every coefficient from the exact response to a unit triangle (x[0] = 1, the
// rest 0): y[0] = b0, y[1] = b1 - a1 y[0], y[2] = b2 - a1 y[1] - a2 y[0], and
// a1, a2 from the oscillator's free motion, -trace and determinant of its 2x2
// transition.
//
// Tolerance. Each coefficient is a sum of terms known to full relative
// accuracy with at most six roundings (1.1e-16 each) on terms no larger than
// sb = |b0| + |b1| + |b2|: 7e-16 sb. The reference, in long double (5.4e-20),
// loses at most a factor 20 to the cancellation in forming b2 and the
// squarings: 1e-18 sb. So 1e-15 sb. Formed as 1 - S, S - C, E^2 - S, the b
// would be off by up to 1e-16 absolute, 1e-12 of sb at fn / fs = 0.002: the
// test sees that. For a1 and a2 (near -2 and 1): three roundings of a value
// up to 2, 7e-16 absolute, so 1e-15. And s = 1 - b0 (near 1, or at least
// 0.2 here) to 1e-15 as well.
TEST(ramp_invariant, matches_the_exact_response_of_a_triangle)
{
    const double fs = 1;  // time in steps: the transition matrix is then well balanced
    double worst_b = 0, worst_a = 0;
    coeff_case worst_b_at{}, worst_a_at{};
    for (const coeff_case& cc : coeff_cases()) {
        const double fn = cc.fn_fs * fs;
        const sdof_coeffs c = ramp_invariant(fn, cc.zeta, 1 / fs);
        const std::vector<ld> y = exact_response({1, 0, 0}, fn, cc.zeta, 1 / static_cast<ld>(fs));
        const mat4 phi = transition(fn, cc.zeta, 1 / static_cast<ld>(fs));
        const ld a1 = -(phi[0][0] + phi[1][1]);
        const ld a2 = phi[0][0] * phi[1][1] - phi[0][1] * phi[1][0];
        const ld b0 = y[0];
        const ld b1 = y[1] + a1 * y[0];
        const ld b2 = y[2] + a1 * y[1] + a2 * y[0];
        const ld sb = std::fabs(b0) + std::fabs(b1) + std::fabs(b2);
        const ld eb = std::max({std::fabs(c.b0 - b0), std::fabs(c.b1 - b1), std::fabs(c.b2 - b2)}) / sb;
        const ld ea = std::max({std::fabs(c.a1 - a1), std::fabs(c.a2 - a2), std::fabs(c.s - (1 - b0))});
        if (eb > worst_b) worst_b = static_cast<double>(eb), worst_b_at = cc;
        if (ea > worst_a) worst_a = static_cast<double>(ea), worst_a_at = cc;
    }
    EXPECT_LE(worst_b, 1e-15) << "fn/fs " << worst_b_at.fn_fs << " zeta " << worst_b_at.zeta;
    EXPECT_LE(worst_a, 1e-15) << "fn/fs " << worst_a_at.fn_fs << " zeta " << worst_a_at.zeta;
}

// The recursion (plain path) over a random piecewise-linear input against the
// exact response, 3000 samples.
//
// Tolerance. Each step rounds about five terms, the largest |a1 y| <= 2 max|y|:
// an error of 1e-15 max|y| a step at most. The recursion carries an error
// forward with the gain of its impulse response, at most 1 / sin K
// (K = wd T); over n steps the errors add to at most n / sin K times that.
// This bound, for the worst case here (fn / fs = 0.002, n = 3000, sin K =
// 0.0126), is 2.4e-10 max|y|; rounding errors add up more like a random walk,
// sqrt(n) / sin K, 4e-12. The test takes 2.4e-10, n / sin K scaled per case.
// The same recursion in the bank's form, on d = y - x, rounds terms of the
// size of d, at most max|x| + max|y|: the same bound with that size.
TEST(ramp_invariant, recursion_follows_the_exact_response_of_a_piecewise_linear_input)
{
    const double fs = 1;  // time in steps: the transition matrix is then well balanced
    const std::size_t n = 3000;
    std::vector<double> x(n);
    unsigned state = 12345;
    for (double& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    }
    for (const coeff_case& cc : coeff_cases()) {
        const double fn = cc.fn_fs * fs;
        const std::vector<ld> exact = exact_response(x, fn, cc.zeta, 1 / static_cast<ld>(fs));
        const sdof_coeffs c = ramp_invariant(fn, cc.zeta, 1 / fs);
        double y1 = 0, y2 = 0, x1 = 0, x2 = 0, d1 = 0, d2 = 0, worst = 0, worst_d = 0, ymax = 0, xmax = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double y = c.b0 * x[i] + c.b1 * x1 + c.b2 * x2 - c.a2 * y2 - c.a1 * y1;
            const double d = -c.s * ((x[i] - (x1 + x1)) + x2) - c.a2 * d2 - c.a1 * d1;
            y2 = y1, y1 = y, d2 = d1, d1 = d, x2 = x1, x1 = x[i];
            worst = std::max(worst, static_cast<double>(std::fabs(y - exact[i])));
            worst_d = std::max(worst_d, static_cast<double>(std::fabs(x[i] + d - exact[i])));
            ymax = std::max(ymax, std::fabs(y));
            xmax = std::max(xmax, std::fabs(x[i]));
        }
        const double k = 2 * std::numbers::pi * cc.fn_fs * std::sqrt(1 - cc.zeta * cc.zeta);
        const double gain = std::min(static_cast<double>(n), 1 / std::fabs(std::sin(k)));
        EXPECT_LE(worst, 1e-15 * static_cast<double>(n) * gain * ymax) << "fn/fs " << cc.fn_fs << " zeta " << cc.zeta;
        EXPECT_LE(worst_d, 1e-15 * static_cast<double>(n) * gain * (xmax + ymax))
            << "fn/fs " << cc.fn_fs << " zeta " << cc.zeta;
    }
}

}  // namespace
