#include "synthesis/synthesis.h"

#include <cmath>

#include "synthesis/vrs.h"

namespace qv {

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

}  // namespace qv
