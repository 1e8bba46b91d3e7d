// The exact powers against exact integer arithmetic: x = m 2^-52 with m a
// whole number, so x^k = m^k 2^(-52 k) and 10^-e = 1 / 10^e are ratios of
// whole numbers, which a small big-number type holds exactly. A double y is
// the correctly rounded value of a ratio when the ratio lies within half a
// unit in the last place of y: a comparison of products of whole numbers.
#include "exact_power.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "oscillator/oscillator.h"

namespace qv {
namespace {

// A whole number of any size, 32 bits a word, the least significant first.
struct big {
    std::vector<std::uint32_t> w{1};

    // Times f below 2^64: the sum of the products by its two 32-bit halves.
    void times64(std::uint64_t f)
    {
        std::vector<std::uint32_t> out(w.size() + 2, 0);
        for (std::size_t h = 0; h < 2; ++h) {
            const std::uint64_t half = h == 0 ? (f & 0xFFFFFFFFU) : (f >> 32);
            std::uint64_t carry = 0;
            for (std::size_t k = 0; k < w.size(); ++k) {
                const std::uint64_t t = static_cast<std::uint64_t>(w[k]) * half + out[k + h] + carry;
                out[k + h] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            for (std::size_t k = w.size() + h; carry != 0; ++k) {
                const std::uint64_t t = out[k] + carry;
                out[k] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        while (out.size() > 1 && out.back() == 0) out.pop_back();
        w.swap(out);
    }
    long bits() const
    {
        long n = static_cast<long>(w.size() - 1) * 32;
        for (std::uint32_t top = w.back(); top != 0; top >>= 1) ++n;
        return n;
    }
    bool bit(long k) const { return k >= 0 && ((w[static_cast<std::size_t>(k / 32)] >> (k % 32)) & 1U) != 0; }
    bool any_below(long k) const  // a bit set below bit k
    {
        const auto whole = static_cast<std::size_t>(k / 32);
        for (std::size_t j = 0; j < whole && j < w.size(); ++j) {
            if (w[j] != 0) return true;
        }
        return whole < w.size() && (w[whole] & ((1U << (k % 32)) - 1U)) != 0;
    }
    bool power_of_two() const { return !any_below(bits() - 1); }
};

// n times 2^shift correctly rounded to a double (n below 2^1000, the result normal).
double rounded(const big& n, long shift)
{
    const long b = n.bits();
    const long drop = b - 53;
    if (drop <= 0) {
        double v = 0;
        for (long k = b - 1; k >= 0; --k) v = 2 * v + (n.bit(k) ? 1 : 0);
        return std::ldexp(v, static_cast<int>(shift));
    }
    double top = 0;  // the leading 53 bits, exact in a double
    for (long k = b - 1; k >= drop; --k) top = 2 * top + (n.bit(k) ? 1 : 0);
    const bool half = n.bit(drop - 1), sticky = n.any_below(drop - 1);
    if (half && (sticky || std::fmod(top, 2) == 1)) top += 1;
    return std::ldexp(top, static_cast<int>(drop + shift));
}

// True when y is the correctly rounded value of 2^num_shift / d: with u the
// unit in the last place of y (subnormal ones included) and y = Y u, the
// quotient lies between (Y - 1/2) u and (Y + 1/2) u, that is
// d (2Y - 1) <= 2^(num_shift + 1) / u <= d (2Y + 1).
bool is_rounded_quotient(double y, long num_shift, const big& d)
{
    if (!(y > 0 && std::isfinite(y))) return false;
    int e = 0;
    std::frexp(y, &e);  // y = f 2^e, f in [0.5, 1)
    const int q = std::max(e - 53, DBL_MIN_EXP - DBL_MANT_DIG);  // u = 2^q
    const auto units = static_cast<std::uint64_t>(std::ldexp(y, -q));
    const long target = num_shift + 1 - q;  // compare with 2^target
    big low = d, high = d;
    low.times64(2 * units - 1);
    high.times64(2 * units + 1);
    const bool low_at_most = low.bits() <= target || (low.bits() == target + 1 && low.power_of_two());
    const bool high_at_least = high.bits() >= target + 1;
    return low_at_most && high_at_least;
}

TEST(power_of_ten, is_correctly_rounded_from_1e_minus_323_to_1e308)
{
    big ten_e;  // 10^e
    for (int e = 0; e <= 308; ++e) {
        EXPECT_EQ(power_of_ten(e), rounded(ten_e, 0)) << "1e" << e;
        if (e > 0) {
            EXPECT_TRUE(is_rounded_quotient(power_of_ten(-e), 0, ten_e)) << "1e-" << e;
        }
        ten_e.times64(10);
    }
    for (int e = 309; e <= 323; ++e) {  // the subnormal decades
        EXPECT_TRUE(is_rounded_quotient(power_of_ten(-e), 0, ten_e)) << "1e-" << e;
        ten_e.times64(10);
    }
    // Out of the range of doubles, and the value that the plot's axis needs.
    EXPECT_EQ(power_of_ten(-324), 0.0);
    EXPECT_EQ(power_of_ten(309), HUGE_VAL);
    EXPECT_TRUE(std::isnan(power_of_ten(std::nan(""))));
    EXPECT_EQ(0.0001 / power_of_ten(-4), 1.0);
}

// Powers of the twelfth-octave ratio over the whole span of the analysis grid
// (9999 steps each way), and of a ratio near 1 whose powers the C library of
// mingw-w64 gets wrong by thousands of units in the last place.
TEST(integer_power, is_correctly_rounded_over_the_grid)
{
    for (const double x : {grid_ratio, 1.001}) {
        const auto m = static_cast<std::uint64_t>(std::ldexp(x, 52));  // x = m 2^-52, exactly
        ASSERT_EQ(std::ldexp(static_cast<double>(m), -52), x);
        const long kmax = x == grid_ratio ? 9999 : 700;
        big mk;  // m^k
        long wrong = 0;
        for (long k = 1; k <= kmax; ++k) {
            mk.times64(m);
            const double up = integer_power(x, k), down = integer_power(x, -k);
            const bool up_ok = up == rounded(mk, -52 * k), down_ok = is_rounded_quotient(down, 52 * k, mk);
            if (!(up_ok && down_ok) && wrong++ < 5) {
                ADD_FAILURE() << x << "^" << (up_ok ? -k : k) << " = " << (up_ok ? down : up) << " is not correctly rounded";
            }
        }
        EXPECT_EQ(wrong, 0) << x;
        EXPECT_EQ(integer_power(x, 0), 1.0);
    }
}

}  // namespace
}  // namespace qv
