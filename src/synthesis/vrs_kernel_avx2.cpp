// The VRS kernel's portable loop compiled for AVX2 (-mavx2 alone: wider
// vectors, no fused multiply-add, so the same bits as the baseline copy in
// vrs_kernel.cpp).
#include "synthesis/vrs_kernel_loop.h"

namespace qv::detail::vrs {

double block_sum_avx2(const block_view& b) { return portable_loop(b); }

}  // namespace qv::detail::vrs
