// The end of the process for the programs and the tests (see end_process).
#include <cstdlib>

#include "ending/ending.h"

namespace qv {

void end_process(int status) { std::exit(status); }

}  // namespace qv
