/*
 * Turns the bytes of an SRS file into a table of checked points in layers: file to text, text to
 * words with their lines, words to pairs. read_srs_table loads the file and hands its text to
 * parse_srs_table, which pulls the words through next_word; the position and line count of that
 * walk live in the srs_words that the caller holds. The first fault ends the parse with false and
 * its message, so the table may then still hold the points before it.
 */
#include "spectrum/srs_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text/text.h"
#include "whole_file/whole_file.h"

namespace qv::spectrum {

namespace {

// A word of the file as a message shows it: at most 20 bytes, control bytes
// and bytes above ASCII as '?'.
std::string shown(const std::string& word)
{
    std::string out;
    for (char c : word.substr(0, 20)) {
        const unsigned char u = static_cast<unsigned char>(c);
        // A character of several bytes gives one '?' per byte.
        out += u < 0x20 || u > 0x7e ? '?' : c;
    }
    return word.size() > 20 ? out + "..." : out;
}

std::string at_line(const std::string& path, long line) { return path + ":" + std::to_string(line) + ": "; }

}  // namespace

bool srs_utf16(std::string_view text)
{
    return text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

srs_words srs_words_of(std::string_view text)
{
    return {text, text.substr(0, 3) == "\xEF\xBB\xBF" ? std::size_t{3} : std::size_t{0}};
}

bool next_word(srs_words& in, srs_word& w)
{
    const std::string_view text = in.text;
    for (; in.at < text.size() && is_space(static_cast<unsigned char>(text[in.at])); ++in.at) {
        if (text[in.at] == '\n' || (text[in.at] == '\r' && (in.at + 1 == text.size() || text[in.at + 1] != '\n'))) {
            ++in.line;
        }
    }
    if (in.at == text.size()) return false;
    std::size_t end = in.at;
    while (end < text.size() && !is_space(static_cast<unsigned char>(text[end]))) ++end;
    // A view into the walked text, not a copy.
    w.text = text.substr(in.at, end - in.at);
    w.line = in.line;
    in.at = end;
    return true;
}

bool read_srs_table(const std::string& path, srs_table& table, std::string& error)
{
    std::error_code ec;
    // fopen can open a directory for reading on some systems and only the read then fails; testing
    // first gives the plain reason.
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    const bool failed = !read_all(in, text);
    std::fclose(in);
    if (failed) {
        error = path + ": the file could not be read to its end";
        return false;
    }
    return parse_srs_table(path, text, table, error);
}

bool parse_srs_table(const std::string& path, std::string_view text, srs_table& table, std::string& error)
{
    table = {};
    if (srs_utf16(text)) {
        error = path + ": UTF-16 text (saved as \"Unicode text\"): save it as plain text or UTF-8 text";
        return false;
    }
    srs_words words = srs_words_of(text);
    long frequency_line = 0;
    bool have_frequency = false;
    double frequency = 0;
    for (srs_word w; next_word(words, w);) {
        const long line = w.line;
        // strtod needs a terminating NUL, which a view lacks. A NUL byte inside the word stops
        // strtod early, so the word is refused as not whole.
        const std::string word(w.text);
        char* stop = nullptr;
        const double value = std::strtod(word.c_str(), &stop);
        // strtod also takes hexadecimal numbers, "inf" and "nan": an SRS file
        // holds decimal numbers alone.
        const bool whole = stop == word.c_str() + word.size();
        // "0x10" is read whole as 16 and refused for its x; "12,5" stops at the comma and gets the
        // advice on separators.
        if (!whole || word.find_first_of("xXnNiI") != std::string::npos) {
            error = at_line(path, line) + "\"" + shown(word) + "\" is not a ";
            if (whole) {
                error += "finite decimal number";
            } else if (word.find_first_of(",;") != std::string::npos) {
                error += "number: separate the values by blanks or tabs, and write decimals with a point";
            } else {
                error += "number: the file holds pairs of frequency (Hz) and acceleration (G) alone (remove any"
                         " header line)";
            }
            return false;
        }
        // Reached by overflow such as 1e400, which strtod turns into infinity.
        if (!std::isfinite(value)) {
            error = at_line(path, line) + "\"" + shown(word) + "\" is beyond the range of numbers (1.8e308)";
            return false;
        }
        if (value < 0) {
            error = at_line(path, line) + (have_frequency ? "the acceleration " : "the frequency ") + shown(word) +
                    " is negative: frequencies and accelerations are 0 or more";
            return false;
        }
        if (!have_frequency) {
            // Tested when a further frequency arrives, so a file of exactly srs_max_points points
            // passes.
            if (table.freq.size() == srs_max_points) {
                error = at_line(path, line) + "more than " + std::to_string(srs_max_points) +
                        " points: an SRS file holds that many at most";
                return false;
            }
            frequency = value;
            frequency_line = line;
            have_frequency = true;
        } else {
            // The frequency waits for a valid acceleration before anything is stored, which keeps
            // the three vectors equally long.
            table.freq.push_back(frequency);
            table.accel.push_back(value);
            table.line.push_back(frequency_line);
            have_frequency = false;
        }
    }
    if (have_frequency) {
        char value[32];
        std::snprintf(value, sizeof value, "%g", frequency);
        error = at_line(path, frequency_line) + "the frequency " + value +
                " Hz has no acceleration after it: the file ends within a pair";
        return false;
    }
    return true;
}

}  // namespace qv::spectrum
