// The fast VRS kernel behind vrs_sample and the choice of its code path: the
// tests and the benchmark run each path on its own.
#pragma once

#include "state.h"

namespace qv::detail {

// portable: plain C++ that the compiler vectorises, one exact division per
// pair; avx512: AVX-512F intrinsics, a reciprocal estimate refined by Newton
// steps in place of the division.
enum class vrs_path { portable, avx512 };

// True when this processor (and its operating system) runs `path`.
bool vrs_path_supported(vrs_path path);

// The fastest path that this processor runs; vrs_sample takes it.
vrs_path vrs_best_path();

// The VRS of apsd_sam into vrs_samfine by the tables of the fast kernel,
// computed by `path` (which must be supported). Returns false, with
// vrs_samfine untouched, when the tables cannot stand for the plain
// formulation: a grid that is not the twelfth-octave one (ratio
// 1.0594630943592953, rounded step by step), fewer than two points, a PSD value
// that is negative or not finite, a transmissibility that is not finite, or a
// PSD so large or so small that the plain sums could overflow or come near the
// subnormal numbers on the way. vrs_sample then computes the plain way.
bool vrs_fast(analysis_state& st, vrs_path path);

}  // namespace qv::detail
