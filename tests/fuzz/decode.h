// The fuzz targets that drive the computations take their parameters from the
// input's bytes: plausible values for the most part, and now and then the
// hostile ones (subnormal, the edges of the double range, values a hair apart),
// with sizes bounded so that each run is quick. An input that runs out of
// bytes reads zeros, so every input decodes to some case.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::fuzz {

[[noreturn]] inline void violated(const char* property, const std::string& detail)
{
    std::fprintf(stderr, "\nfuzz target: %s\n%s\n", property, detail.c_str());
    std::abort();
}

inline void check(bool holds, const char* property, const std::string& detail = "")
{
    if (!holds) violated(property, detail);
}

// "%.17g" of a value, for the messages.
inline std::string shown(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

class decoder {
public:
    decoder(const std::uint8_t* data, std::size_t size) : at_(data), left_(size) {}

    std::uint8_t byte()
    {
        if (left_ == 0) return 0;
        --left_;
        return *at_++;
    }

    // `bytes` bytes (1 to 8) as an unsigned number, the first the lowest.
    std::uint64_t bits(int bytes)
    {
        std::uint64_t v = 0;
        for (int k = 0; k < bytes; ++k) v |= static_cast<std::uint64_t>(byte()) << (8 * k);
        return v;
    }

    // A whole number from lo to hi.
    long whole(long lo, long hi)
    {
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<long>(bits(2) % span);
    }

    // A number from 0 to 1 in steps of 1/65535.
    double unit() { return static_cast<double>(bits(2)) / 65535.0; }

    // A number from lo to hi (0 < lo <= hi), uniform in its logarithm.
    double log_between(double lo, double hi)
    {
        const double v = std::exp(std::log(lo) + unit() * (std::log(hi) - std::log(lo)));
        return std::clamp(v, lo, hi);
    }

    // A positive number: mostly from lo to hi, uniform in its logarithm; one
    // time in four a hostile one of the whole double range.
    double positive(double lo, double hi)
    {
        const std::uint8_t mode = byte();
        if (mode < 192) return log_between(lo, hi);
        switch (mode % 8) {
        case 0: return log_between(DBL_TRUE_MIN, DBL_MIN);  // subnormal
        case 1: return log_between(1e-320, 1e-150);
        case 2: return log_between(1e150, 1e308);
        case 3: return DBL_MAX * std::max(unit(), 1e-300);  // up to the largest double
        case 4: return DBL_TRUE_MIN;
        case 5: return DBL_MIN;
        case 6: return std::nextafter(lo, 0.0);              // just outside the plausible range
        default: return std::nextafter(hi, HUGE_VAL);
        }
    }

    bool flag() { return (byte() & 1) != 0; }

    // A damping ratio that the tools take, from 0.0005 (Q 1000) to below 1:
    // half the time from 0.005 to 0.5 (Q 100 to 1), else as positive()
    // gives it, the hostile values held within that range (at its ends for
    // those beyond).
    double damping() { return flag() ? log_between(0.005, 0.5) : std::clamp(positive(0.005, 0.5), 0.0005, 0.999); }

private:
    const std::uint8_t* at_;
    std::size_t left_;
};

}  // namespace qv::fuzz
