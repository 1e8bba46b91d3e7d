// Files that the programs write in text mode, read back as the text printed.
#pragma once

#include <string>

namespace qv::test {

// The text that a program printed, from the bytes a text-mode stream wrote: on
// Windows each "\n" reached the file as "\r\n", and is turned back here;
// elsewhere the text is the bytes.
inline std::string text_of(const std::string& bytes)
{
#ifdef _WIN32
    std::string text;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (!(bytes[k] == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n')) text += bytes[k];
    }
    return text;
#else
    return bytes;
#endif
}

}  // namespace qv::test
