// The one text-lexing helper of the house: which characters separate the
// words and numbers of a text. Two sets, for two ways of reading:
//
//   is_blank  within one line of a file read line by line (the record of
//             quorvane-srs, the run files of quorvane-report): space, tab, and
//             the carriage return, vertical tab and form feed, so that a file
//             with CR LF line ends reads as one with LF; the line feed is not
//             in the set, for it ends the line.
//   is_space  in a stream read as scanf reads it (the dialogue's answers,
//             where answers may be typed ahead on one line or on many):
//             the blanks and the line feed, the white space of isspace in the
//             "C" locale, whatever locale the program runs in.
#pragma once

namespace qv {

// A blank within a line: ' ', '\t', '\r', '\v', '\f'.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// White space as scanf skips it: a blank or '\n'. Takes the int of getchar
// (EOF is no white space).
constexpr bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace qv
