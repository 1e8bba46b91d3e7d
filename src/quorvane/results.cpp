/*
 * Turns the finished synthesis arrays into two tables sharing one frequency column, scanning every
 * value before creating either file.
 */
#include "quorvane/results.h"

#include <cmath>
#include <cstdio>

#include "ending/ending.h"
#include "outfile.h"

namespace qv {

void write_results(analysis_state& st)
{
    // st.last is an index, not a count: with last = 80 the loop covers 81 points.
    for (long i = 0; i <= st.last; ++i) {
        if (!std::isfinite(st.apsd_sam[i]) || !std::isfinite(st.vrs_samfine[i])) {
            fail("\n\n Calculation Error. The synthesis left the range of double-precision numbers at %g Hz and gave no finite"
                 " PSD; no result was written. Check that the accelerations, the damping and"
                 " the duration are of realistic size.",
                 st.freq[i]);
        }
    }
    create_output(st, 1);
    create_output(st, 2);
    for (long i = 0; i <= st.last; ++i) {
        check_write(st, 1, std::fprintf(st.pFile[1], "\n %12.4g %12.4g", st.freq[i], st.apsd_sam[i]));
        check_write(st, 2, std::fprintf(st.pFile[2], "\n %12.4g %12.4g", st.freq[i], st.vrs_samfine[i]));
    }
    // This also closes the trace file, so its rows must be complete before this function is
    // called.
    commit_outputs(st);
}

}  // namespace qv
