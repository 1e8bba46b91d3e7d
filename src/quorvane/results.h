// The result files "psd.out" and the VRS file.
#pragma once

#include "state.h"

namespace qv {

// Writes row i of both files, interleaved, each as "\n %12.4g %12.4g", then
// closes them and the trace file and gives all three their names (commit_outputs).
// A value that is not a finite number ends the run before any row is written.
void write_results(analysis_state& st);

}  // namespace qv
