/*
 * Runs vsnprintf twice over the same arguments, first with no buffer to learn the length, then
 * into a string of exactly that size.
 */
#include "text/format.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace qv {

std::string format_message(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace qv
