// The console driver: banner, dialogue, the run sequence and its end.
#pragma once

#include "state.h"

namespace qv {

// The last step of the dialogue: damping format and value into idamp, dam, q.
void enter_damping(analysis_state& st);

// The dialogue: input file name, method, duration, damping; opens the four files.
void dialogue(analysis_state& st);

// The console line that reports the index of the last grid point.
void report_last(const analysis_state& st);

// After the synthesis: ends the run when the PSD fell below the range of double
// precision where the target is above 0 (psd_below_range), naming the SRS line.
void check_result(const analysis_state& st);

// The closing texts that name the result files, then the key press and exit status 0.
[[noreturn]] void finish(const analysis_state& st);

// The whole run on a zeroed state, to the key press and the end of the process.
[[noreturn]] void run(analysis_state& st);

}  // namespace qv
