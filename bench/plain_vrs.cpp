// vrs_sample as the plain formulation, for the comparison build quorvane_plain.
#include "synthesis/vrs.h"

namespace qv {

void vrs_sample(analysis_state& st) { vrs_reference(st); }

}  // namespace qv
