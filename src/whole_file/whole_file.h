// The whole of a file's content as one string, for every reader that takes a
// file at once (the SRS tables, the run's column files, a profile or a record
// on standard input, the result writer's journal).
#pragma once

#include <cstdio>
#include <string>

namespace qv {

// The whole of the open `file`, from where it stands, appended to `text`;
// false when a read fails before the end (an I/O error, a folder), with errno
// as the failed read left it.
bool read_all(std::FILE* file, std::string& text);

}  // namespace qv
