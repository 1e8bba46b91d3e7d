// The dialogue's SRS file: pairs of natural frequency (Hz) and peak
// acceleration (G), read with the dialogue's number conversions.
#pragma once

#include <cstdio>
#include <string>

#include "spectrum/srs_table.h"

namespace qv::spectrum {

// Reads the SRS table from the open `file` (named `name` in the messages)
// into `points` (freq, accel, line); a frequency of 0 is taken as 0.001 Hz.
// Leaves the file open. False, with `points` empty and the dialogue's message
// in `refusal` (the line that it names included), for a word that is not a
// number (a header line, text after the table), a number that runs on into
// other text, a negative, infinite or not-a-number value, frequencies that do
// not ascend, a frequency without its acceleration at the end, more than
// `capacity` points, a file that cannot be read to its end or of UTF-16 text.
// A file without a single word gives true and no point: the caller refuses it
// (no_points_refusal) after its count line.
bool read_dialogue_srs(std::FILE* file, const char* name, srs_table& points, std::string& refusal);

// The message for an SRS file `name` without a single point.
std::string no_points_refusal(const char* name);

}  // namespace qv::spectrum
