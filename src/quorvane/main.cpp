// quorvane: synthesises an acceleration PSD whose VRS matches a given SRS.
#include <memory>

#include "quorvane/driver.h"
#include "state.h"

int main()
{
    // The state holds about 640 kB of arrays: on the heap, zeroed, for the whole run.
    const auto state = std::make_unique<qv::analysis_state>();
    qv::run(*state);
}
