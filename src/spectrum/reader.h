// The SRS input file: pairs of natural frequency (Hz) and peak acceleration (G).
#pragma once

#include "state.h"

namespace qv {

// Reads the SRS table from pFile[0] into f_ref, a_ref, line_ref, n_ref and
// lastf, closes the file and prints the count line. A word that is not a
// number (a header line, text after the table), a number that runs on into
// other text, a negative, infinite or not-a-number value, frequencies that do
// not ascend, a frequency without its acceleration at the end, more than
// `capacity` points, a file that cannot be read to its end or of UTF-16 text,
// ends the run with a message naming the line, before the count line; a file
// without a single word ends it after the count line.
void read_input(analysis_state& st);

}  // namespace qv
