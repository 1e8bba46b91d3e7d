// The reader takes numbers as "%lf" takes them (decimal, hexadecimal, inf and
// nan as strtod reads them), from the words and lines of srs_table.h: any
// white space separates two numbers and a pair may run over two lines. Every
// word of the file must be a number of a pair, or the run ends naming its
// line: a word that does not begin a number (a header line, text after the
// table), one that runs on into other text (1.5.5, 1e, a NUL byte; a comma
// within the first pair is taken for a comma-separated file and has its own
// message), a frequency without its acceleration at the end of the file, and
// a point past the capacity. scanf would end the table at the first two and
// the last silently, and would pair a lone last frequency with the
// acceleration of the pair before it, a point that the file does not hold.
// The frequencies must ascend strictly, a frequency of 0 taken as 0.001 Hz: a
// point that repeats or goes below the one before is refused, naming its line.
#include "spectrum/reader.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spectrum/srs_table.h"
#include "text/format.h"
#include "whole_file/whole_file.h"

namespace qv::spectrum {


namespace {


// A refusal on its way out of the reading: its text, thrown inside this file
// alone and caught by read_dialogue_srs, which returns it as a value.
struct refused {
    std::string text;
};

// The longest number that the reader converts: a double needs about 770
// significant digits and an exponent at most.
constexpr std::size_t word_limit = 4096;

// `text` as a message shows it: bytes outside printable ASCII as \xNN, at most
// 40 characters, "..." where it is cut.
std::string shown(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (out.size() >= 40) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Refuses the file when the first pair was cut short by a comma: the file is
// comma-separated, or its decimals are written with commas, and would be read
// as one point.
[[noreturn]] void refuse_comma(const char* name)
{
    throw refused{format_message("\n\n Input Error. The first point of %s is cut short by a comma. The values must"
                               " be separated by blanks or tabs, not by commas, and decimals written with a point:"
                               " save the file as text separated by blanks or tabs.",
                               name)};
}

// The number that word `w` holds. A word that does not begin a number, or
// begins one and goes on with anything but white space (1.5.5, 1e, 10,5, a
// NUL byte), is refused: scanf would end the table at the first, read the
// first part of the second as a number and the rest as the next, and give a
// table that the file does not hold. `count` is the number of points before
// the word; within the first pair a comma tells of a comma-separated file.
double number_of(const char* name, const srs_word& w, long count)
{
    const std::string text(w.text.substr(0, word_limit));
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    const auto taken = static_cast<std::size_t>(end - text.c_str());
    if (taken == w.text.size()) return number;
    if (count == 0 && w.text[taken] == ',') refuse_comma(name);
    if (taken == 0 && count == 0) {
        throw refused{format_message("\n\n Input Error. Line %ld of %s holds \"%s\", which is not a number. The file"
                                   " must begin with the first frequency and acceleration: remove any header line.",
                                   w.line, name, shown(text).c_str())};
    }
    if (taken == 0) {
        throw refused{format_message("\n\n Input Error. Line %ld of %s holds \"%s\", which is not a number. The file"
                                   " must hold pairs of frequency and acceleration alone: remove that text.",
                                   w.line, name, shown(text).c_str())};
    }
    if (taken == text.size()) {
        throw refused{format_message("\n\n Input Error. Line %ld of %s holds a number of %zu characters; at most %zu"
                                   " are read. Write it with fewer digits.",
                                   w.line, name, w.text.size(), word_limit)};
    }
    throw refused{format_message("\n\n Input Error. Line %ld of %s holds \"%s\", which is not a number: %s is followed"
                               " by \"%s\". Separate the numbers by blanks or tabs, and write each as one number.",
                               w.line, name, shown(text).c_str(), shown(text.substr(0, taken)).c_str(),
                               shown(text.substr(taken)).c_str())};
}

// Refuses the point whose frequency, on `line` (`read` as written),
// does not ascend from the point before it (`before` as written).
// Interpolation needs ascending frequencies: between two points of one
// frequency the log-log slope divides by a zero log ratio, and a point below
// the one before it leaves the first segment that holds a grid frequency to
// decide for the whole file.
[[noreturn]] void refuse_order(const char* name, long line, double read, double before)
{
    const bool taken_higher = !(before > 0) && read > 0;  // the 0 before is taken as 0.001 Hz
    throw refused{format_message("\n\n Input Error. The frequencies of %s must ascend: line %ld holds %g Hz after %g"
                               " Hz%s. Sort the points by frequency, each frequency once.",
                               name, line, read, before, taken_higher ? ", which is taken as 0.001 Hz" : "")};
}

// The reading itself; a refusal is thrown as `refused`.
void read_points(std::FILE* file, const char* name, srs_table& points)
{
    std::string text;
    if (!read_all(file, text)) {
        throw refused{format_message("\n\n Input Error. The file %s could not be read to its end. Check that it is a"
                                   " file and readable, and give it again.",
                                   name)};
    }
    if (srs_utf16(text)) {
        throw refused{format_message("\n\n Input Error. The file %s is UTF-16 text (saved as \"Unicode text\"). Save it"
                                   " as plain text or UTF-8 text and give it again.",
                                   name)};
    }
    srs_words words = srs_words_of(text);
    long count = 0;
    double before = 0;  // the frequency of the point before, as written
    for (srs_word w; next_word(words, w);) {
        if (count == capacity) {
            number_of(name, w, count);  // text after the table is refused as such
            throw refused{format_message("\n\n Input Error. %s holds more than %d points: point %d begins on line %ld."
                                       " Give the SRS in %d points at most.",
                                       name, capacity, capacity + 1, w.line, capacity)};
        }
        const long line = w.line;
        double f = number_of(name, w, count);
        if (!next_word(words, w)) {
            throw refused{format_message("\n\n Input Error. Line %ld of %s holds the frequency %g Hz without its"
                                       " acceleration: the file ends within a pair. Give the acceleration after it,"
                                       " or remove it.",
                                       line, name, f)};
        }
        const double a = number_of(name, w, count);
        if (a < 0 || f < 0) throw refused{"\n\n Input Error. Values must be positive"};
        if (!std::isfinite(f) || !std::isfinite(a)) {
            throw refused{format_message("\n\n Input Error. Values must be finite numbers: point %ld of %s reads as"
                                       " infinite or not a number (inf, nan, or a number beyond 1e308).",
                                       count + 1, name)};
        }
        const double written = f;
        if (!(f > 0)) f = 0.001;
        if (count > 0 && !(written > before && f > points.freq.back())) refuse_order(name, line, written, before);
        before = written;
        points.freq.push_back(f);
        points.accel.push_back(a);
        points.line.push_back(line);
        ++count;
    }
}

}  // namespace

bool read_dialogue_srs(std::FILE* file, const char* name, srs_table& points, std::string& refusal)
{
    points = {};
    try {
        read_points(file, name, points);
    } catch (refused& r) {
        points = {};
        refusal = std::move(r.text);
        return false;
    }
    return true;
}

std::string no_points_refusal(const char* name)
{
    return format_message("\n\n Input Error. No pair of numbers was found at the start of %s. The file must"
                        " begin with the first frequency and acceleration: remove any header line.",
                        name);
}

}  // namespace qv::spectrum
