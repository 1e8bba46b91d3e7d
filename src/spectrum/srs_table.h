// The SRS file of the conventional tools (quorvane-profile, quorvane-shock),
// read strictly: the numbers that quorvane reads, and a refusal with the
// file and line of anything else. (quorvane's own dialogue reads the same
// files through reader.h, ending a run the way its dialogue does.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::spectrum {

// Points of an SRS: natural frequency (Hz) and peak acceleration (G), with
// the line of the file on which each point's frequency stands.
struct srs_table {
    std::vector<double> freq, accel;
    std::vector<long> line;
};

// 10000: the most points of an SRS file, as quorvane reads.
inline constexpr std::size_t srs_max_points = 10000;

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
