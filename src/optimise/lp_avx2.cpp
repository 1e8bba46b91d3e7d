// The linear programme's elimination compiled for AVX2 (its own flags; see
// lp_eliminate.h): one product and one sum an element, the same bits as the
// baseline.
#include "optimise/lp_eliminate.h"

namespace qv::optimise::detail {

void eliminate_avx2(double* t, std::size_t rows, std::size_t stride, std::size_t skip, std::size_t col,
                  const double* pivot, double* norms, std::size_t columns)
{
    eliminate_body(t, rows, stride, skip, col, pivot, norms, columns);
}

}  // namespace qv::optimise::detail
