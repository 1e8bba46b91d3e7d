// A tool run under a memory cap, for the tests of memory that cannot be had:
// the shell's `ulimit -v` sets RLIMIT_AS in the child alone, and that limit
// binds root too (CI runs as root). POSIX shells only.
#pragma once

#include <string>

#include "support.h"

namespace qv::test {

// Runs the tool `exe` in `cwd` with `args`, its address space capped at
// `kib` KiB; as run_tool.
inline tool_result run_tool_capped(const char* exe, const scratch_dir& cwd, const std::string& args, long kib)
{
    return run_tool(exe, cwd, args, "ulimit -v " + std::to_string(kib) + " && ");
}

}  // namespace qv::test
