// quorvane: synthesises an acceleration PSD whose VRS matches a given SRS.
#include <cstdio>
#include <new>

#include "output/output.h"
#include "quorvane/driver.h"
#include "state.h"

int main()
{
    qv::output::guard_results();
    // The state holds about 640 kB of arrays: zeroed, for the whole run.
    const qv::state_ptr state = qv::make_state();
    if (!state) {
        std::puts("\n\n Memory Error. There is not enough memory for the analysis state.");
        return 1;
    }
    try {
        qv::run(*state);
    } catch (const std::bad_alloc&) {
        std::puts("\n\n Memory Error. There is not enough memory for the analysis.");
        return 1;
    }
}
