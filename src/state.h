// The dialogue's record of a run: every number of one run, in one record,
// for the dialogue's own steps (the rooms beneath take its arrays as spans).
//
// Created zeroed by make_state and handed by reference to each step in the
// order of the run. Arrays hold `capacity` points; valid indices run from 0 to `last`.
// Frequencies in Hz, accelerations in G, PSD values in G^2/Hz.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "oscillator/oscillator.h"

namespace qv {

// Every array holds `capacity` points (oscillator/oscillator.h), input table
// and grid alike.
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
    long line_ref[capacity];  // line of the file on which each point's frequency stands

    // Analysis grid and the spectra on it.
    long last;                  // index of the last grid point
    double freq[capacity];      // grid frequencies, ratio 2^(1/12)
    double vrs[capacity];       // target: the SRS interpolated onto the grid (G)
    double nsigma[capacity];    // n-sigma peak factors
    double apsd_sam[capacity];  // the PSD being synthesised (G^2/Hz)
    double vrs_samfine[capacity];  // VRS of apsd_sam (G)

    // Files: [0] input, [1] "psd.out", [2] the VRS file, [3] "srs.int".
    char filename[4][name_size];
    std::FILE* pFile[4];
};

struct state_free {
    void operator()(analysis_state* st) const { std::free(st); }
};
using state_ptr = std::unique_ptr<analysis_state, state_free>;

// A new state, every field zero. From calloc rather than a value-initialised
// new: the large allocation comes as fresh pages that the system zeroes when
// first touched, so a run touches only the pages that its grid reaches
// instead of writing the whole 640 kB. (The record is a trivial type: the
// zeroed storage is a state of zeros.) Null when memory is short.
inline state_ptr make_state() { return state_ptr(static_cast<analysis_state*>(std::calloc(1, sizeof(analysis_state)))); }

}  // namespace qv
