// The house's one message formatter: a printf-style message as a string, for
// the error values that the rooms return and the tools print.
#pragma once

#include <string>

#include "console.h"

namespace qv {

// The message of `format` and its arguments, as printf would write it, whole
// (no length limit).
std::string format_message(const char* format, ...) QV_PRINTF_LIKE;

}  // namespace qv
