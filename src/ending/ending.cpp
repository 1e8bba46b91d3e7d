#include "ending/ending.h"

#include <cstdarg>
#include <cstdio>

#include "console.h"
#include "output/output.h"

namespace qv {

void end_run(int status)
{
    // A run that ends before its result files are complete leaves no part of them.
    output::discard_all();
    std::puts("\n\n Press any key to exit.");
    std::fflush(stdout);
    wait_key();
    std::putchar('\n');
    // A console text that did not reach standard output (a closed pipe, a
    // full disk): said on standard error, and the run does not end as done.
    output::fault f;
    if (!output::flush_standard_output(f)) {
        std::fprintf(stderr, "quorvane: %s\n", f.text().c_str());
        status = 1;
    }
    end_process(status);
}

void fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    end_run(1);
}

}  // namespace qv
