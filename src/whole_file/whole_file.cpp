/*
 * Reads blocks of 64 KiB until fread returns 0, then ferror tells end from failure.
 */
#include "whole_file/whole_file.h"

namespace qv {

bool read_all(std::FILE* file, std::string& text)
{
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    return std::ferror(file) == 0;
}

}  // namespace qv
