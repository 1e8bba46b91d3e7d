// The elimination of the linear programme's pivots (lp.cpp), the one piece
// compiled for several instruction sets: the body here, compiled by
// lp.cpp (the x86-64 baseline or any processor), lp_avx2.cpp and
// lp_avx512.cpp. For the optimiser's own files alone.
#pragma once

#include <cstddef>

namespace qv::optimise::detail {

// 1 + the sum of the squares of row[0 .. count): eight sums side by side
// (a vector's lanes; a single sum would wait for each addition in turn).
static inline double squares(const double* row, std::size_t count)
{
    double lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        for (std::size_t l = 0; l < 8; ++l) lane[l] += row[j + l] * row[j + l];
    }
    double sum = 1;
    for (; j < count; ++j) sum += row[j] * row[j];
    for (double v : lane) sum += v;
    return sum;
}

// row[j] += f * pivot[j] for j < count: an elimination, the work of the
// method. For every row of a pivot at once (the other rows' entries f in the
// pivot's column; that column set to 0 first, so that it receives f times
// the pivot row's entry there), over rows padded to a multiple of eight, so
// that the vector loops have no remainder. Compiled for the x86-64 baseline,
// AVX2 and AVX-512 (chosen once); each element is one product and one sum
// every way (no fused multiply-add: -ffp-contract=off), so all give the same
// bits. With `norms`, each row changed gets 1 plus the sum of the squares of
// its first `columns` entries there, for the normalised pricing.
static inline void eliminate_body(double* t, std::size_t rows, std::size_t stride, std::size_t skip, std::size_t col,
                                  const double* pivot, double* norms, std::size_t columns)
{
    for (std::size_t k = 0; k < rows; ++k) {
        if (k == skip) continue;
        double* row = t + k * stride;
        const double f = row[col];
        if (f == 0) continue;
        row[col] = 0;
        for (std::size_t j = 0; j < stride; ++j) row[j] += f * pivot[j];
        if (norms != nullptr) norms[k] = squares(row, columns);
    }
}

// The body compiled for AVX2 and for AVX-512 (lp_avx2.cpp, lp_avx512.cpp).
void eliminate_avx2(double* t, std::size_t rows, std::size_t stride, std::size_t skip, std::size_t col,
                    const double* pivot, double* norms, std::size_t columns);
void eliminate_avx512(double* t, std::size_t rows, std::size_t stride, std::size_t skip, std::size_t col,
                      const double* pivot, double* norms, std::size_t columns);

}  // namespace qv::optimise::detail
