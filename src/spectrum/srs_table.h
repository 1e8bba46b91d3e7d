// The SRS file: pairs of natural frequency (Hz) and peak acceleration (G),
// numbers separated by white space. Its words and lines (the lexer below) are
// one for every reader of the format; the conventional tools
// (quorvane-profile, quorvane-shock) read the file through read_srs_table,
// the dialogue through reader.h, each turning the words into numbers and
// faults into messages in its own way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "oscillator/oscillator.h"

namespace qv::spectrum {

// One word of an SRS file: a run of bytes other than white space (as scanf
// skips it: blank, tab, line feed, carriage return, vertical tab, form feed),
// NUL bytes included, and the line it stands on.
struct srs_word {
    std::string_view text;
    long line = 0;
};

// The file's text as the lexer walks it. A line ends at a line feed, or at a
// carriage return that no line feed follows (CR LF is one line end).
struct srs_words {
    std::string_view text;
    std::size_t at = 0;
    long line = 1;
};

// True when `text` begins with a UTF-16 byte-order mark (FF FE or FE FF, what
// "Unicode text" exports begin with): every second byte of such a file is 0,
// so not one number of it can be read.
bool srs_utf16(std::string_view text);

// The words of `text`, a UTF-8 byte-order mark at its start skipped (as
// spreadsheets write one). `text` must outlive the walk.
srs_words srs_words_of(std::string_view text);

// The next word into `w`; false at the end of the text.
bool next_word(srs_words& in, srs_word& w);

// Points of an SRS: natural frequency (Hz) and peak acceleration (G), with
// the line of the file on which each point's frequency stands.
struct srs_table {
    std::vector<double> freq, accel;
    std::vector<long> line;
};

// The most points of an SRS file: those of one analysis grid.
inline constexpr std::size_t srs_max_points = capacity;

// Reads the pairs of frequency and acceleration of the file `path`: numbers
// separated by blanks, tabs and line ends (a pair may run over two lines, as
// quorvane takes it), an optional UTF-8 byte-order mark. False, with `error`
// ("PATH: ..." or "PATH:LINE: ...", one line) for a file that cannot be read,
// UTF-16 text, a word that is not a number (a header, a comma or semicolon
// between the values, a decimal comma), a value that is not finite or is
// negative, a frequency without its acceleration at the end, or more than
// srs_max_points points. Zero values, their order and their count are the
// caller's to judge.
bool read_srs_table(const std::string& path, srs_table& table, std::string& error);

// The same on the file's text, its messages naming `path`.
bool parse_srs_table(const std::string& path, std::string_view text, srs_table& table, std::string& error);

}  // namespace qv::spectrum
