// The response history of oscillators, sample by sample, at the record's own
// rate: for tools that need when the peaks come, not only how large they are
// (the filter bank of response.h gives the peaks alone, at the rate that
// holds them within 0.5 %).
#pragma once

#include <cstddef>
#include <span>

#include "response/response.h"

namespace qv::response {

// y[n] of the ramp-invariant recursion of the oscillators c[l] (lane l) over
// the signal x, each at rest with the input 0 before x[0]: y holds
// c.size() rows of x.size() values, lane l's at [l x.size(), (l + 1) x.size()).
// The operations of the bank's plain path, in its order: the same values as
// its recursion at the record's rate.
void response_history(std::span<const sdof_coeffs> c, std::span<const double> x, std::span<double> y);

}  // namespace qv::response
