// Checked writing of the result and trace files: a write that fails (a full
// disk) ends the run with the file's name and the system's reason.
#pragma once

#include "state.h"

namespace qv {

// Takes the result of one fprintf to file k; a negative one ends the run.
// Call it right after the fprintf, while errno still holds the reason.
void check_write(const analysis_state& st, int k, int written);

// Flushes and closes file k of the state, checking that everything reached it.
void close_output(analysis_state& st, int k);

}  // namespace qv
