// psd_vrs as the plain formulation, in place of the fast kernel
// (vrs_kernel.cpp), for the comparison build quorvane_plain.
#include "synthesis/vrs.h"

namespace qv {

void psd_vrs(const vrs_input& in, std::span<double> vrs) { psd_vrs_reference(in, vrs); }

}  // namespace qv
