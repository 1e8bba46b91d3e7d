// The dialogue's steps over its record of a run: the SRS file, the grid and
// its target, and the synthesis, each on the rooms' arrays, with the
// dialogue's texts, its trace file and its ending (fail) for a refusal.
#pragma once

#include "spectrum/grid.h"
#include "state.h"
#include "synthesis/synthesis.h"

namespace qv {

// The record's SRS as read, and its grid with the target and peak factors.
spectrum::srs_view srs_of(const analysis_state& st);
spectrum::grid_target target_of(const analysis_state& st);
synthesis_input synthesis_of(const analysis_state& st);

// Reads the SRS table from pFile[0] into f_ref, a_ref, line_ref, n_ref and
// lastf, closes the file and prints the count line; a refused file ends the
// run with its message before the count line, a file without a single point
// after it (spectrum/reader.h).
void read_input(analysis_state& st);

// Lays freq[0..last] and prints its last point, computes the n-sigma peak
// factors (nsigma), interpolates the SRS onto the grid (vrs) and writes the
// trace file; a refusal (spectrum/grid.h) ends the run, before any trace row.
void interp_sam(analysis_state& st);

// Ends the run when the grid and target cannot give a defined PSD
// (spectrum::check_target).
void check_target(const analysis_state& st);

// VRS of apsd_sam into vrs_samfine by the fast kernel (psd_vrs), and the same
// computed the plain way (psd_vrs_reference).
void vrs_sample(analysis_state& st);
void vrs_reference(analysis_state& st);

// The synthesis's steps on the record: the initial PSD into apsd_sam, one
// correction of apsd_sam by vrs_samfine, the whole synthesis, and the first
// grid index where it left the normal doubles (or -1).
void initial_psd(analysis_state& st);
void vrs_compare(analysis_state& st);
void synthesize(analysis_state& st);
long psd_below_range(const analysis_state& st);

}  // namespace qv
