// The end of the process for the fuzz targets that run the dialogue program
// in their own process: the ending throws, and run_steps catches it.
#include "ending/ending.h"
#include "fuzz/harness.h"

namespace qv {

void end_process(int status) { throw fuzz::run_ended{status}; }

}  // namespace qv
