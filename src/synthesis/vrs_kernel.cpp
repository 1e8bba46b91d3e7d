// The fast VRS: the same sums as psd_vrs_reference, with everything that depends on
// one index alone taken out of the loop over pairs.
//
// Write T(i, j) for the power transmissibility of oscillator i at grid point j,
// A_j = psd[j] freq[j] and LF_j = ln(freq[j+1] / freq[j]). On the
// twelfth-octave grid freq[j] / freq[i] is r^(j-i) up to rounding, so T depends
// on the distance k = j - i alone: T(i, j) = T_k. The segment slope is
//
//     s = (LP_j + LT_k) / LF_j,   LP_j = ln(psd[j+1] / psd[j]),
//                                 LT_k = ln(T_k+1 / T_k),
//
// and with D = LP_j + LF_j + LT_k = (s + 1) LF_j the two forms of the segment
// integral become
//
//     power law:    (c1_j T'_k - c0_j T_k) / D      (T'_k: T_k+1, see below)
//     logarithmic:  c0_j T_k                      (|s + 1| <= 1e-4, or s undefined)
//
// with c0_j = A_j LF_j and c1_j = A_j+1 LF_j; the band test reads D^2 against
// (1e-4 LF)^2, with LF the same for every segment of the grid. Per pair that leaves a handful of
// multiply-adds, one division and one comparison.
//
// Near s = -1 the terms of D cancel, and so do those of the numerator: the
// quotient is right only if D is the logarithm of the very end values that the
// numerator uses. So each table of logarithms comes with its own upper end
// values, set from the lower end and the rounded logarithm (matched_log):
// c1_j matches ln(c1_j / c0_j) = LP_j + LF_j, and a second distance table
// T'_k = T_k exp(LT_k) stands in for T_k+1 at the upper end. The end values
// move by the rounding of a logarithm (1e-16 relative for ordinary ratios),
// and D is then exact but for its own rounding. The plain formulation, with its
// one rounded logarithm ln(opsd[j+1] / opsd[j]), is the less accurate of the
// two there.
//
// A segment with a zero PSD at either end adds exactly 0 in the plain
// formulation; here its c0 and c1 are 0, and either form gives exactly 0 as
// well. Far above resonance (frequency ratios beyond about
// 1e77) the transmissibility underflows to 0, the plain segments add 0, and the
// loop stops short of them.
//
// The grid's rounding is not quite unbiased: the ratio of neighbours drifts by
// about 4e-17 a step. The distance table follows that drift, and it is used
// only when the grid keeps within 1.5e-13 of the drifting geometric law. Near
// resonance the transmissibility moves up to 40 times as fast as the frequency
// ratio, but there the departure spans a few steps (1e-16 each); far away it
// moves at most 4 times as fast, on a small share of the sum.
//
// Accuracy: the VRS agrees with psd_vrs_reference to 1e-12 relative at every
// grid point, on both paths; the tests hold both paths to that bound. The worst
// case they find is 4e-13, and there the fast value lies closer to the exact
// one (computed in extended precision) than the plain value does.
#include "synthesis/vrs_kernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "exact_power.h"
#include "oscillator/oscillator.h"
#include "synthesis/vrs.h"
#include "synthesis/vrs_kernel_loop.h"


namespace qv {

using detail::aligned_doubles;
using detail::vrs_workspace;

namespace {

constexpr long block = 512;     // segments per block: their tables stay in the first-level cache
// Half width of the band of slopes around -1 that take the logarithmic form:
// -0.9999 + 1, exact in double (1.00000000000655e-4). The band from -1.0001 to
// -0.9999 reaches 6e-16 further below -1 than above; the slopes themselves
// carry a rounding error of that size.
constexpr double band_half = -0.9999 + 1;
// A step's rounding error is at most 1.1e-16; its mean, the drift, far less.
constexpr double drift_max = 1e-15;
// Largest departure of the grid from the drifting geometric law (see the top).
constexpr double grid_tol = 1.5e-13;

bool is_normal(double x) { return x >= DBL_MIN && x <= DBL_MAX; }

// The logarithm ln(upper / lower) rounded to a double, and in `upper` the end
// value that this logarithm gives: lower exp(lr), rounded. That end value
// matches the logarithm to the rounding of the exponential and of the product
// (2.2e-16 relative at most) and moves by the rounding of the logarithm
// (relative, half a unit in its last place: 1e-13 even for ratios of 1e300). A
// numerator formed from these end values and a denominator formed from these
// logarithms then cancel alike.
double matched_log(double lower, double& upper)
{
    const double lr = std::log(upper / lower);
    upper = lower * std::exp(lr);
    return lr;
}

// Relative departure of freq[j+1] from freq[j] * grid_ratio. The product's
// rounding error fma(f0, r, -f1) is exact for normal numbers.
double step_error(double f0, double f1) { return -std::fma(f0, grid_ratio, -f1) / f1; }

// The drift per step of a twelfth-octave grid; false for any other grid.
bool grid_drift(const double* freq, long last, double& drift)
{
    double dev = 0;
    for (long j = 0; j < last; ++j) {
        const double f0 = freq[j];
        const double f1 = freq[j + 1];
        if (!(is_normal(f0) && is_normal(f1) && f1 > f0)) return false;
        dev += step_error(f0, f1);
    }
    drift = dev / static_cast<double>(last);
    if (!(std::fabs(drift) <= drift_max)) return false;
    dev = 0;
    double lo = 0;
    double hi = 0;
    for (long j = 0; j < last; ++j) {
        dev += step_error(freq[j], freq[j + 1]) - drift;
        lo = std::min(lo, dev);
        hi = std::max(hi, dev);
    }
    return hi - lo <= grid_tol;
}

long round_up8(long n) { return (n + 7) / 8 * 8; }


// Makes the workspace hold a grid of `points` points, keeping it when it does.
// Every table is a multiple of 8 doubles long, so each starts on a cache line.
void reserve(vrs_workspace& ws, long points)
{
    if (points <= ws.points) return;
    const long off = round_up8(points + 8);
    const long stride = round_up8(points + 16);
    const long dist = 2 * off + 16;
    const long seg = round_up8(points);
    const long total = 3 * dist + 7 * seg + 8 * 3 * stride;
    ws = vrs_workspace{};
    ws.store = aligned_doubles(new (std::align_val_t{64}) double[static_cast<std::size_t>(total)]());
    double* next = ws.store.get();
    const auto take = [&next](long n) {
        double* table = next;
        next += n;
        return table;
    };
    ws.trans_k = take(dist);
    ws.trans_up = take(dist);
    ws.ltrans_k = take(dist);
    ws.seg_lf = take(seg);
    ws.kern_freq = take(seg);
    ws.seg_c0 = take(seg);
    ws.seg_c1 = take(seg);
    ws.seg_lpf = take(seg);
    ws.ms = take(seg);
    ws.seg_shifted = take(8 * 3 * stride);
    ws.points = points;
    ws.off = off;
    ws.stride = stride;
}

// The tables that depend on the grid and the damping alone: trans_k,
// trans_up, ltrans_k, seg_lf and kern_kz (last + 1 when no
// transmissibility is 0). Built once for a run's grid, reused while they match.
bool grid_tables(const double* freq, long last, double dam, vrs_workspace& ws)
{
    if (ws.kern_last == last && ws.kern_dam == dam && std::equal(freq, freq + last + 1, ws.kern_freq)) return true;
    ws.kern_last = 0;
    const long off = ws.off;
    double drift = 0;
    if (!grid_drift(freq, last, drift)) return false;
    long kz = last + 1;
    double tmax = 0;
    for (long k = -last; k <= last; ++k) {
        const double kd = static_cast<double>(k);
        const double geo = integer_power(grid_ratio, k);  // the same bits on every platform
        const double rho = std::fma(geo, kd * drift, geo);
        const double trans = transmissibility(rho, dam);
        ws.trans_k[k + off] = trans;
        tmax = std::max(tmax, trans);
        if (k < kz) {
            if (trans == 0 && k > 0) {
                kz = k;
            } else if (!is_normal(trans)) {
                return false;
            }
        } else if (trans != 0) {
            return false;  // not a number: the plain formulation gives no finite VRS
        }
    }
    for (long k = -last; k + 1 < kz; ++k) {
        ws.trans_up[k + off] = ws.trans_k[k + 1 + off];
        ws.ltrans_k[k + off] = matched_log(ws.trans_k[k + off], ws.trans_up[k + off]);
        if (!is_normal(ws.trans_up[k + off])) return false;
    }
    for (long j = 0; j < last; ++j) ws.seg_lf[j] = std::log(freq[j + 1] / freq[j]);
    ws.kern_kz = kz;
    ws.kern_tmax = tmax;
    ws.kern_dam = dam;
    std::copy(freq, freq + last + 1, ws.kern_freq);
    ws.kern_last = last;
    return true;
}

// The tables that depend on the PSD: seg_c0, seg_c1 and seg_lpf. False also
// for a PSD so large that the plain formulation could overflow on the way (its
// response PSD times frequency, or the sum of the segments), or so small that
// the largest products come near the subnormal numbers: there the two
// formulations round differently, and only the plain one tells which values
// end up finite.
bool segment_tables(const double* freq, const double* psd, long last, vrs_workspace& ws)
{
    double pmax = 0;
    double pfmax = 0;
    for (long j = 0; j <= last; ++j) {
        pmax = std::max(pmax, psd[j]);
        pfmax = std::max(pfmax, psd[j] * freq[j]);
    }
    const double scale = std::max(pmax, pfmax) * ws.kern_tmax;
    if (!(scale <= DBL_MAX / 16 / static_cast<double>(last + 1))) return false;
    if (pfmax != 0 && pfmax < 0x1p-960) return false;
    for (long j = 0; j < last; ++j) {
        const double p0 = psd[j];
        const double p1 = psd[j + 1];
        if (!(p0 >= 0 && p0 <= DBL_MAX && p1 >= 0 && p1 <= DBL_MAX)) return false;
        const double lf = ws.seg_lf[j];
        if (p0 == 0 || p1 == 0) {
            // Either form gives exactly 0: c0 T_k, or (0 - 0) / D with D the
            // finite logarithm ln(T'_k / T_k) + LF_j, not 0 outside the band.
            ws.seg_c0[j] = 0;
            ws.seg_c1[j] = 0;
            ws.seg_lpf[j] = lf;
            continue;
        }
        if (!(is_normal(p0) && is_normal(p1))) return false;
        ws.seg_c0[j] = (p0 * freq[j]) * lf;
        ws.seg_c1[j] = (p1 * freq[j + 1]) * lf;
        if (!(is_normal(ws.seg_c0[j]) && is_normal(ws.seg_c1[j]))) return false;
        ws.seg_lpf[j] = matched_log(ws.seg_c0[j], ws.seg_c1[j]);
        if (!(std::isfinite(ws.seg_c1[j]) && std::isfinite(ws.seg_lpf[j]))) return false;
    }
    return true;
}

using detail::vrs::block_view;
using detail::vrs::shifted;

double block_sum_baseline(const block_view& b) { return detail::vrs::portable_loop(b); }

#ifdef QUORVANE_SIMD_X86
// The shifted copies: shifted(ws, phase, t)[y] = table t at y + phase.
void shift_segment_tables(vrs_workspace& ws, long last)
{
    const double* tables[3] = {ws.seg_c0, ws.seg_c1, ws.seg_lpf};
    for (long phase = 0; phase < 8; ++phase) {
        for (long t = 0; t < 3; ++t) {
            double* copy = shifted(ws, phase, t);
            for (long y = -phase; y + phase < last; ++y) copy[y] = tables[t][y + phase];
        }
    }
}
#endif

}  // namespace

namespace detail {

vrs_workspace& thread_workspace()
{
    thread_local vrs_workspace ws;
    return ws;
}

bool vrs_fast(const vrs_input& in, std::span<double> vrs, simd::target path)
{
    return vrs_fast(in, vrs, thread_workspace(), path);
}

bool vrs_fast(const vrs_input& in, std::span<double> vrs, vrs_workspace& ws, simd::target path)
{
    simd::require(path, "vrs_fast");
    const long last = static_cast<long>(in.freq.size()) - 1;
    if (last < 1) return false;
    reserve(ws, last + 1);
    const double* freq = in.freq.data();
    if (!grid_tables(freq, last, in.dam, ws) || !segment_tables(freq, in.psd.data(), last, ws)) return false;

    const long kz = ws.kern_kz;
    // The band |s + 1| <= 1e-4 in terms of D = (s + 1) LF. LF is ln(r) for
    // every segment to within 1e-15 relative (the grid passed the test above),
    // so one bound serves the whole grid; its edges move by 1e-19 in s.
    const double band = (band_half * ws.seg_lf[0]) * (band_half * ws.seg_lf[0]);
    std::fill(ws.ms, ws.ms + last + 1, 0.0);
    // Segments in blocks, all oscillators for each block: the block's segment
    // tables and the slice of the distance tables it needs stay in cache.
    if (path == simd::target::avx512) {
#ifdef QUORVANE_SIMD_X86
        // The oscillators in eight rounds, i mod 8 = 0 to 7, each reading the
        // segment tables from the copy shifted for its round.
        shift_segment_tables(ws, last);
        for (long jb = 0; jb < last; jb += block) {
            const long je = std::min(jb + block, last);
            for (long phase = 0; phase < 8; ++phase) detail::vrs::phase_sums_avx512(ws, last, jb, je, phase, kz, band);
        }
#endif
    } else {
#ifdef QUORVANE_SIMD_X86
        const auto block_sum_portable = path == simd::target::avx2 ? detail::vrs::block_sum_avx2 : block_sum_baseline;
#else
        const auto block_sum_portable = block_sum_baseline;
#endif
        for (long jb = 0; jb < last; jb += block) {
            const long je = std::min(jb + block, last);
            for (long i = 0; i <= last; ++i) {
                // Segments from i + kz - 1 on have a zero transmissibility at an end.
                const long j1 = std::min(je, i + kz - 1);
                if (j1 <= jb) continue;
                const long at = jb - i + ws.off;
                const block_view b{ws.seg_c0 + jb,   ws.seg_c1 + jb,    ws.seg_lpf + jb,
                                   ws.trans_k + at, ws.trans_up + at, ws.ltrans_k + at,
                                   j1 - jb,               band,                   0};
                ws.ms[i] += block_sum_portable(b);
            }
        }
    }
    for (long i = 0; i <= last; ++i) {
        const auto k = static_cast<std::size_t>(i);
        vrs[k] = in.peak[k] * std::sqrt(ws.ms[i]);
    }
    return true;
}

}  // namespace detail

void psd_vrs(const vrs_input& in, std::span<double> vrs)
{
    if (!detail::vrs_fast(in, vrs, simd::chosen())) psd_vrs_reference(in, vrs);
}

}  // namespace qv
