// The result files "psd.out" and the VRS file.
#pragma once

#include "state.h"

namespace qv {

// Writes row i of both files, interleaved, each as "\n %12.4g %12.4g", then
// flushes and closes them and the trace file. A value that is not a finite
// number ends the run before any row is written.
void write_results(analysis_state& st);

}  // namespace qv
