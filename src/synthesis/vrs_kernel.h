// The fast VRS kernel behind psd_vrs and the choice of its code path: the
// tests and the benchmark run each path on its own.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>

#include "simd/simd.h"
#include "synthesis/vrs.h"

namespace qv::detail {

// 64-byte aligned doubles, zeroed when allocated.
struct aligned_delete {
    void operator()(double* p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using aligned_doubles = std::unique_ptr<double[], aligned_delete>;

// The fast kernel's own tables, sized to the grid of the run (grown when a
// larger grid comes). With the twelfth-octave grid the transmissibility
// depends on the index distance k = j - i alone; distance tables hold k at
// index k + off. Each logarithm of a ratio comes with the end values that it
// matches to the last bit or so: the upper ends are set from the lower end and
// the rounded logarithm. The grid tables are built once for a grid and a
// damping and kept while they match; the segment tables follow the PSD.
struct vrs_workspace {
    long points = 0;             // grid points the tables hold
    long off = 0;                // index of distance 0 in the distance tables (a multiple of 8)
    long stride = 0;             // doubles per shifted segment table (a multiple of 8)
    aligned_doubles store;       // one zeroed block that holds every table below
    double* trans_k = nullptr;   // power transmissibility at distance k
    double* trans_up = nullptr;  // trans_k[k+1], matched to ltrans_k[k]
    double* ltrans_k = nullptr;  // ln(trans_k[k+1] / trans_k[k])
    double* seg_lf = nullptr;    // segment j: ln(freq[j+1] / freq[j])
    long kern_last = 0;          // last, dam and freq that the grid tables were built for
    double kern_dam = 0;         // (kern_last 0: not built)
    double* kern_freq = nullptr;
    long kern_kz = 0;            // first distance above 0 whose transmissibility is 0
    double kern_tmax = 0;        // largest transmissibility in trans_k
    double* seg_c0 = nullptr;    // segment j: psd[j] freq[j] seg_lf[j] (G^2)
    double* seg_c1 = nullptr;    // segment j: psd[j+1] freq[j+1] seg_lf[j], matched to seg_lpf
    double* seg_lpf = nullptr;   // segment j: ln(seg_c1[j] / seg_c0[j]), the log ratios of PSD and freq
    // The AVX-512 loop reads seg_c0, seg_c1 and seg_lpf from copies shifted by
    // 0 to 7 places (after 8 places of padding), chosen by oscillator so that
    // its vectors start on cache lines in the segment and the distance tables:
    // table t of phase p starts at seg_shifted + (3 p + t) stride.
    double* seg_shifted = nullptr;
    double* ms = nullptr;        // mean-square response of each oscillator, summed block by block (G^2)
};

// The workspace of this thread, which psd_vrs uses: built on the first
// evaluation, kept for the next ones.
vrs_workspace& thread_workspace();

// The kernel's paths (simd::target): plain and portable, plain C++ that the
// compiler vectorises, one exact division per pair, for the x86-64 baseline
// or any processor; avx2, the same loop compiled for AVX2 (the same bits);
// avx512, AVX-512F intrinsics, a reciprocal estimate refined by Newton steps
// in place of the division (within 1e-12 relative of the others). psd_vrs
// takes simd::chosen().

// The VRS of in.psd into `vrs` by the tables of the fast kernel in `ws`,
// computed by `path` (throws std::invalid_argument where it is not
// supported). Returns false, with `vrs`
// untouched, when the tables cannot stand for the plain formulation: a grid
// that is not the twelfth-octave one (ratio 1.0594630943592953, rounded step
// by step), fewer than two points, a PSD value that is negative or not finite,
// a transmissibility that is not finite, or a PSD so large or so small that
// the plain sums could overflow or come near the subnormal numbers on the way.
// psd_vrs then computes the plain way.
bool vrs_fast(const vrs_input& in, std::span<double> vrs, vrs_workspace& ws, simd::target path);

// The same with the thread's workspace.
bool vrs_fast(const vrs_input& in, std::span<double> vrs, simd::target path);

}  // namespace qv::detail
