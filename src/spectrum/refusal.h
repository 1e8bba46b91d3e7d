// The refusals of the dialogue's SRS and grid, as the text that the dialogue
// shows: for the room's own files alone.
#pragma once

#include <string>

#include "console.h"

namespace qv::spectrum::detail {

// The printf-style text, whole (no length limit).
std::string refusal_text(const char* format, ...) QV_PRINTF_LIKE;

}  // namespace qv::spectrum::detail
