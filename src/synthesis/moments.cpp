// The moments are integrated in u = ln f, where a log-log segment is
// exp(y0 + s (u - a)) and the integrand of m_k is that times trans(e^u / fn)
// e^((k+1) u). The transmissibility, as a function of complex u, has its
// poles nearest the real axis at u = ln fn +- i asin(dam) (the roots of
// (1 - rho^2)^2 + (2 dam rho)^2 lie on the unit circle at angles +-asin dam);
// everything else is entire. Each segment is cut into panels no wider than
// their distance from those poles (asin dam at least) and no wider than 6 /
// (|s| + 5) (the exponentials' growth), and each panel is integrated by
// 16-point Gauss-Legendre. The poles then lie at least three half-widths
// from a panel's centre (Bernstein ellipse parameter 4.2 or more near the
// resonance, 5.8 away from it), where the rule's error falls as rho^-32:
// below 1e-13 of the integral; the tests hold it to 1e-12 against closed
// forms and an independent quadrature.
#include "synthesis/moments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "oscillator/oscillator.h"

namespace qv {

namespace {

constexpr int max_points = 16;

struct gauss_rule {
    int points = 0;
    std::array<double, max_points> x{};  // nodes on (-1, 1)
    std::array<double, max_points> w{};  // weights, summing to 2
};

// The Gauss-Legendre rule of gauss_points nodes, by Newton's method on the
// Legendre polynomial from the Chebyshev estimates of its roots.
gauss_rule make_rule(int gauss_points)
{
    constexpr double pi = std::numbers::pi;
    gauss_rule g;
    g.points = gauss_points;
    for (int i = 0; i < gauss_points; ++i) {
        double x = std::cos(pi * (i + 0.75) / (gauss_points + 0.5));
        double dp = 0;
        for (int iter = 0; iter < 100; ++iter) {
            double p0 = 1, p1 = x;
            for (int k = 2; k <= gauss_points; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = gauss_points * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / dp;
            x -= dx;
            if (std::abs(dx) < 1e-16) break;
        }
        g.x[static_cast<std::size_t>(i)] = x;
        g.w[static_cast<std::size_t>(i)] = 2 / ((1 - x * x) * dp * dp);
    }
    return g;
}

// 16 points for the moments; 8 for the parts that an optimiser evaluates
// hundreds of times (the error then falls as rho^-16: below 1e-9).
const gauss_rule& rule(int points)
{
    static const gauss_rule g16 = make_rule(16), g8 = make_rule(8);
    return points == 16 ? g16 : g8;
}

// Width of the panel that starts at u: no wider than its distance from the
// resonance at uc (pole distance phi at least), nor than `cap`; it ends at
// uc when it starts below it.
double panel_width(double u, double uc, double phi, double cap)
{
    double w;
    if (u >= uc) {
        w = std::max(phi, u - uc);
    } else {
        w = std::max(phi, (uc - u) / 2);
        w = std::min(w, uc - u);
    }
    return std::min(w, cap);
}

// Calls span(mid, half) for the panels that cover a to b.
template <class Span>
void panel_spans(double a, double b, double uc, double phi, double cap, Span&& span)
{
    double u = a;
    while (u < b) {
        double w = panel_width(u, uc, phi, cap);
        // A sliver below a tenth of a panel is taken into this one.
        double end = u + w;
        if (end > b || b - end < 0.1 * w) end = b;
        // A width below the spacing of doubles at u (a pole distance asin dam
        // under it, or half a distance of one spacing) moves u by one
        // spacing, so that the panels always end.
        if (!(end > u)) end = std::nextafter(u, b);
        span((end + u) / 2, (end - u) / 2);
        u = end;
    }
}

// Calls add(u, weight) for the nodes of the panels that cover a to b.
template <class Add>
void panels(int points, double a, double b, double uc, double phi, double cap, Add&& add)
{
    const gauss_rule& g = rule(points);
    panel_spans(a, b, uc, phi, cap, [&](double mid, double half) {
        for (int i = 0; i < g.points; ++i) {
            add(mid + half * g.x[static_cast<std::size_t>(i)], half * g.w[static_cast<std::size_t>(i)]);
        }
    });
}

}  // namespace

response_moments segment_moments(double f0, double p0, double f1, double p1, double fn, double dam)
{
    response_moments m;
    if (!(p0 > 0 && p1 > 0)) return m;
    const double a = std::log(f0), b = std::log(f1);
    const double s = std::log(p1 / p0) / (b - a);
    const double uc = std::log(fn), phi = std::asin(dam);
    panels(16, a, b, uc, phi, 6 / (std::abs(s) + 5), [&](double u, double w) {
        const double f = std::exp(u);
        const double g = w * p0 * std::exp(s * (u - a)) * transmissibility(f / fn, dam) * f;
        m.m0 += g;
        m.m1 += g * f;
        m.m2 += g * f * f;
    });
    return m;
}

response_moments profile_moments(const double* freq, const double* level, std::size_t n, double fn, double dam)
{
    response_moments m;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const response_moments s = segment_moments(freq[j], level[j], freq[j + 1], level[j + 1], fn, dam);
        m.m0 += s.m0;
        m.m1 += s.m1;
        m.m2 += s.m2;
    }
    return m;
}

segment_parts segment_m0_parts(double a, double b, double y0, double y1, double fn, double dam)
{
    segment_parts p;
    const double len = b - a, s = (y1 - y0) / len;
    const bool oscillator = fn > 0;
    // Without the oscillator there is no pole: the panels follow the exponential alone.
    const double uc = oscillator ? std::log(fn) : a, phi = oscillator ? std::asin(dam) : b - a;
    // The optimisers evaluate this hundreds of times: the nodes of a panel
    // lie in pairs mid -+ t, where f = e^mid e^(+-t) and the integrand's
    // PSD f = (PSD f)(mid) e^((s + 1)(+-t)), so a pair takes two
    // exponentials and their reciprocals instead of four exponentials.
    const gauss_rule& g = rule(8);
    const std::size_t pairs = static_cast<std::size_t>(g.points / 2);
    panel_spans(a, b, uc, phi, 6 / (std::abs(s) + 5), [&](double mid, double half) {
        const double f_mid = std::exp(mid);
        const double pf_mid = std::exp(y0 + s * (mid - a)) * f_mid;
        for (std::size_t i = 0; i < pairs; ++i) {
            const double t = half * g.x[i], w = half * g.w[i];
            const double ef = std::exp(t), ep = std::exp((s + 1) * t);
            const double f_hi = f_mid * ef, f_lo = f_mid / ef;
            double g_hi = w * pf_mid * ep, g_lo = w * pf_mid / ep;
            if (oscillator) {
                g_hi *= transmissibility(f_hi / fn, dam);
                g_lo *= transmissibility(f_lo / fn, dam);
            }
            p.i0 += g_hi + g_lo;
            p.it += (g_hi * (mid + t - a) + g_lo * (mid - t - a)) / len;
        }
    });
    return p;
}

}  // namespace qv
