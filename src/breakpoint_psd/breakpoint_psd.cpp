// Between breakpoints (f0, p0) and (f1, p1) the PSD is the power law
// p0 (f / f0)^s, s = ln(p1/p0) / ln(f1/f0), whose area from f0 to f1 is
// (p1 f1 - p0 f0) / (s + 1), or p0 f0 ln(f1/f0) at s = -1: the overall GRMS is
// the root of the sum of these areas, exact for the PSD as drawn.
#include "breakpoint_psd/breakpoint_psd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "exact_power.h"

namespace qv {

namespace {

// True where a quotient is a normal, finite double, as the plain formulas need.
bool plain(double q) { return std::isnormal(q) && q <= std::numeric_limits<double>::max(); }

}  // namespace

double log_ratio(double a, double b)
{
    const double q = a / b;
    return plain(q) ? std::log(q) : std::log(a) - std::log(b);
}

double slope_db_per_octave(double f0, double p0, double f1, double p1)
{
    const double qp = p1 / p0, qf = f1 / f0;
    if (plain(qp) && plain(qf)) return 10 * std::log10(qp) / std::log2(qf);
    return 10 * (std::log10(p1) - std::log10(p0)) / (std::log2(f1) - std::log2(f0));
}

double slope_db_per_octave(const breakpoint_psd& bp, std::size_t j)
{
    return slope_db_per_octave(bp.freq[j], bp.level[j], bp.freq[j + 1], bp.level[j + 1]);
}

double psd_grms(const double* freq, const double* psd, std::size_t n)
{
    // The area is linear in the levels and, for the same power laws, in the
    // frequencies: both scaled by powers of 2 (exact) to at most 1 near the
    // highest, no product overflows, and the root scales back exactly. The
    // slope of each segment comes from the values as given, since a scaled
    // level far below the highest may underflow to 0.
    double highest = 0;
    for (std::size_t j = 0; j < n; ++j) highest = std::max(highest, psd[j]);
    if (!(highest > 0) || n < 2) return 0;
    const int k = std::ilogb(highest) / 2 + 1, m = std::ilogb(freq[n - 1]) / 2 + 1;
    double area = 0;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const double s = log_ratio(psd[j + 1], psd[j]) / log_ratio(freq[j + 1], freq[j]);
        const double r0 = std::ldexp(psd[j], -2 * k), r1 = std::ldexp(psd[j + 1], -2 * k);
        const double f0 = std::ldexp(freq[j], -2 * m), f1 = std::ldexp(freq[j + 1], -2 * m);
        area += s < -1.0001 || s > -0.9999 ? (r1 * f1 - r0 * f0) / (s + 1) : r0 * f0 * log_ratio(freq[j + 1], freq[j]);
    }
    return std::ldexp(std::sqrt(area), k + m);
}

double psd_grms(const breakpoint_psd& bp) { return psd_grms(bp.freq.data(), bp.level.data(), bp.freq.size()); }

double breakpoint_level(const breakpoint_psd& bp, double f)
{
    std::size_t j = 0;
    while (j + 2 < bp.freq.size() && f > bp.freq[j + 1]) ++j;
    const double s = log_ratio(bp.level[j + 1], bp.level[j]) / log_ratio(bp.freq[j + 1], bp.freq[j]);
    const double v = bp.level[j] * std::pow(f / bp.freq[j], s);
    // The power alone may leave the range where the level does not.
    return plain(v) ? v : std::exp(std::log(bp.level[j]) + s * log_ratio(f, bp.freq[j]));
}

double round_4_digits(double x, int direction)
{
    // One unit of the 4th significant digit of x; x / unit runs from 1000 to 10000.
    const double unit = power_of_ten(std::floor(std::log10(x)) - 3);
    double target = x;
    if (direction > 0) target = std::ceil(x / unit) * unit;
    if (direction < 0) target = std::floor(x / unit) * unit;
    char text[40];
    std::snprintf(text, sizeof text, "%.4g", target);
    double r = std::strtod(text, nullptr);
    // The quotient and the product round: one unit more where that left r on
    // the wrong side, one unit less where the quotient of an x that is itself
    // a 4-digit number rounded above its whole number (3e-300 / 1e-303 gives
    // 3000.0000000000005) and ceil or floor went a unit too far.
    if ((direction > 0 && r < x) || (direction < 0 && r > x)) {
        std::snprintf(text, sizeof text, "%.4g", direction > 0 ? r + unit : r - unit);
        r = std::strtod(text, nullptr);
    } else if (direction != 0) {
        std::snprintf(text, sizeof text, "%.4g", direction > 0 ? r - unit : r + unit);
        const double nearer = std::strtod(text, nullptr);
        if (direction > 0 ? nearer >= x : nearer <= x) r = nearer;
    }
    return r;
}

}  // namespace qv
