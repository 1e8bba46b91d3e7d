// The twelfth-octave analysis grid and the target spectrum on it.
#pragma once

#include "state.h"

namespace qv {

// Lays freq[0..last] from f_ref[0] to the first point above lastf, interpolates
// the SRS onto it (vrs), computes the n-sigma peak factors (nsigma) and writes
// the trace file. An acceleration or a frequency outside the range that the
// synthesis computes in ends the run before the grid is laid, naming its line;
// a grid that would not fit the arrays ends it too, and so does a target
// without a defined value (before any trace row is written).
void interp_sam(analysis_state& st);

// Ends the run when the grid and target cannot give a defined PSD: a target that
// is not a finite number of 0 or more, fewer than two neighbouring points above
// 0, a Miles estimate of the PSD (with q) beyond the range that the synthesis
// computes in, a grid so wide that the oscillators' response leaves the range
// of a double, or (n-sigma) a peak factor that is not a finite number above 0.
void check_target(const analysis_state& st);

}  // namespace qv
