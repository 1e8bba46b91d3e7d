// The analysis state: every number of one run, in one record.
//
// Created zeroed by main and handed by reference to each step in the order of
// the run. Arrays hold `capacity` points; valid indices run from 0 to `last`.
// Frequencies in Hz, accelerations in G, PSD values in G^2/Hz.
#pragma once

#include <cstdio>

namespace qv {

inline constexpr int capacity = 10000;   // points per array, input table and grid alike
inline constexpr int name_size = 260;    // bytes per file name, terminator included

struct analysis_state {
    // Settings, from the dialogue.
    int ims;       // 1 = three-sigma; any other value = n-sigma
    long idamp;    // 1 = damping typed as a ratio; any other value = typed as Q
    double dam;    // viscous damping ratio
    double q;      // amplification factor, 1/(2 dam)
    double dur;    // duration in s (n-sigma only)

    // Input table, from the SRS file.
    long n_ref;
    double f_ref[capacity];
    double a_ref[capacity];
    double lastf;  // frequency of the last point read
    double f, a;   // the reader's working pair, kept from one attempt to the next

    // Analysis grid and the spectra on it.
    long last;                  // index of the last grid point
    double freq[capacity];      // grid frequencies, ratio 2^(1/12)
    double vrs[capacity];       // target: the SRS interpolated onto the grid (G)
    double nsigma[capacity];    // n-sigma peak factors
    double apsd_sam[capacity];  // the PSD being synthesised (G^2/Hz)
    double vrs_samfine[capacity];  // VRS of apsd_sam (G)
    double opsd[capacity];      // scratch: response PSD of one oscillator

    // Scratch of the fast VRS kernel (vrs_kernel.cpp). With the twelfth-octave
    // grid the transmissibility depends on the index distance k = j - i alone;
    // distance tables hold k at index k + capacity + 8. Each logarithm of a ratio
    // comes with the end values that it matches to the last bit or so: the
    // upper ends are set from the lower end and the rounded logarithm.
    alignas(64) double trans_k[2 * capacity + 16];   // power transmissibility at distance k
    alignas(64) double trans_up[2 * capacity + 16];  // trans_k[k+1], matched to ltrans_k[k]
    alignas(64) double ltrans_k[2 * capacity + 16];  // ln(trans_k[k+1] / trans_k[k])
    double seg_lf[capacity];     // segment j: ln(freq[j+1] / freq[j])
    long kern_last;              // last, dam and freq that the tables above were built for
    double kern_dam;             // (kern_last 0: not built)
    double kern_freq[capacity];
    long kern_kz;                // first distance above 0 whose transmissibility is 0
    double kern_tmax;            // largest transmissibility in trans_k
    alignas(64) double seg_c0[capacity];     // segment j: apsd_sam[j] freq[j] seg_lf[j] (G^2)
    alignas(64) double seg_c1[capacity];     // segment j: apsd_sam[j+1] freq[j+1] seg_lf[j], matched to seg_lpf
    alignas(64) double seg_lpf[capacity];    // segment j: ln(seg_c1[j] / seg_c0[j]), the log ratios of PSD and freq
    // The AVX-512 loop reads seg_c0, seg_c1 and seg_lpf from copies shifted by
    // 0 to 7 places (after 8 places of padding), chosen by oscillator so that
    // its vectors start on cache lines in the segment and the distance tables.
    alignas(64) double seg_shifted[8][3][capacity + 16];
    double ms[capacity];         // mean-square response of each oscillator, summed block by block (G^2)

    // Files: [0] input, [1] "psd.out", [2] the VRS file, [3] "srs.int".
    char filename[4][name_size];
    std::FILE* pFile[4];
};

}  // namespace qv
