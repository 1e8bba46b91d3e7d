// The SRS input file: pairs of natural frequency (Hz) and peak acceleration (G).
#pragma once

#include "state.h"

namespace qv {

// Reads the SRS table from pFile[0] into f_ref, a_ref, line_ref, n_ref and
// lastf, closes the file and prints the count line. A negative, infinite or
// not-a-number value, a number that runs on into other text, frequencies that
// do not ascend, a file of UTF-16 text, or a file without a single pair, ends
// the run with a message.
void read_input(analysis_state& st);

}  // namespace qv
