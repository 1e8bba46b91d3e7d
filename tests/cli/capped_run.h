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
    const std::string stem = cwd.path().filename().string();
    const auto out = cwd.path().parent_path() / (".capped-out-" + stem);
    const auto err = cwd.path().parent_path() / (".capped-err-" + stem);
    const std::string command = in_folder(cwd.path()) + "ulimit -v " + std::to_string(kib) + " && " + quoted(exe) + " " +
                                args + " > " + quoted(out) + " 2> " + quoted(err);
    tool_result r{system_status(command), read_file(out), read_file(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

}  // namespace qv::test
