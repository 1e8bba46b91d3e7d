#include "synthesis/synthesis.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "synthesis/vrs.h"

namespace qv {

namespace {

// The state's grid, PSD, damping and peak factors as the VRS takes them.
vrs_input vrs_input_of(const analysis_state& st)
{
    const auto n = static_cast<std::size_t>(st.last + 1);
    vrs_input in{{st.freq, n}, {st.apsd_sam, n}, st.dam, {}};
    if (st.ims != 1) in.peak.each = {st.nsigma, n};
    return in;
}

}  // namespace

void vrs_sample(analysis_state& st)
{
    psd_vrs(vrs_input_of(st), {st.vrs_samfine, static_cast<std::size_t>(st.last + 1)});
}

void vrs_reference(analysis_state& st)
{
    psd_vrs_reference(vrs_input_of(st), {st.vrs_samfine, static_cast<std::size_t>(st.last + 1)});
}

void initial_psd(analysis_state& st)
{
    for (long i = 0; i <= st.last; ++i) {
        st.apsd_sam[i] = ((st.vrs[i] * st.vrs[i]) * two_over_pi) / (st.freq[i] * st.q);
    }
}

void vrs_compare(analysis_state& st)
{
    for (long i = 0; i <= st.last; ++i) {
        const double ratio = st.vrs[i] / st.vrs_samfine[i];
        st.apsd_sam[i] = st.apsd_sam[i] * std::pow(ratio, 1.2);
    }
}

void synthesize(analysis_state& st)
{
    initial_psd(st);
    vrs_sample(st);
    for (int jk = 0; jk <= 30; ++jk) {
        vrs_compare(st);
        if (jk < 30) vrs_sample(st);
    }
}

long psd_below_range(const analysis_state& st)
{
    for (long i = 0; i <= st.last; ++i) {
        if (!(st.vrs[i] > 0)) continue;
        if (st.apsd_sam[i] < DBL_MIN || st.vrs_samfine[i] < DBL_MIN) return i;
    }
    return -1;
}

}  // namespace qv
