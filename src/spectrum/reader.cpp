// The reader takes numbers as "%lf %lf" takes them: any white space separates
// two numbers, line ends carry no meaning, and a lone number at the end of the
// file pairs with the acceleration of the pair before it. Text that does not
// begin a number ends the table. A number is a whole word: one that runs on
// into anything but white space (1.5.5, 1e, a NUL byte) is refused, naming its
// line, where scanf would split it into two numbers or drop its tail; a comma
// within the first pair is taken for a comma-separated file and refused with
// its own message. The frequencies must ascend strictly, a frequency of 0
// taken as 0.001 Hz: a point that repeats or goes below the one before is
// refused, naming its line.
#include "spectrum/reader.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ending/ending.h"
#include "text/text.h"

namespace qv {

namespace {

// Skips a UTF-8 byte-order mark, as spreadsheets write one at the start of a
// file. A file that begins with part of a mark holds no number: returns false.
// A UTF-16 mark (bytes FF FE or FE FF, what "Unicode text" exports begin with)
// ends the run: every second byte of such a file is 0, so not one number of it
// could be read, and the message for a header line would mislead.
bool skip_byte_order_mark(const analysis_state& st, std::FILE* file)
{
    const int c = std::fgetc(file);
    if (c == 0xFF || c == 0xFE) {
        const int next = std::fgetc(file);
        if ((c == 0xFF && next == 0xFE) || (c == 0xFE && next == 0xFF)) {
            fail("\n\n Input Error. The file %s is UTF-16 text (saved as \"Unicode text\"). Save it as"
                 " plain text or UTF-8 text and give it again.",
                 st.filename[0]);
        }
        return false;
    }
    if (c != 0xEF) {
        if (c != EOF) std::ungetc(c, file);
        return true;
    }
    return std::fgetc(file) == 0xBB && std::fgetc(file) == 0xBF;
}

// The file as the reader walks it: word by word, the line of the word last
// taken kept. A line ends at a line feed, or at a carriage return that no line
// feed follows (CR LF is one line end).
struct srs_stream {
    std::FILE* file;
    long line = 1;     // line of the word last taken
    bool after_cr = false;
};

// A number in the file is a word of at most this many characters: the
// longest that a double needs is about 770 significant digits and an exponent.
constexpr std::size_t word_limit = 4096;

// One word: the characters from the next non-blank up to the next white space
// or the end of the file (NUL bytes included), at most word_limit of them kept.
struct word {
    std::string text;
    std::size_t length = 0;  // all its characters, kept or not
    long line = 0;
};

// The next word of the file into `w`; false at the end of the file.
bool next_word(srs_stream& in, word& w)
{
    int c;
    while ((c = std::fgetc(in.file)) != EOF && is_space(c)) {
        if (c == '\n') {
            if (!in.after_cr) ++in.line;
        } else if (c == '\r') {
            ++in.line;
        }
        in.after_cr = c == '\r';
    }
    if (c == EOF) return false;
    in.after_cr = false;
    w.text.clear();
    w.length = 0;
    w.line = in.line;
    for (; c != EOF && !is_space(c); c = std::fgetc(in.file), ++w.length) {
        if (w.length < word_limit) w.text.push_back(static_cast<char>(c));
    }
    if (c != EOF) std::ungetc(c, in.file);
    return true;
}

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

// Ends the run when the first pair was cut short by a comma: the file is
// comma-separated, or its decimals are written with commas, and would be read
// as one point.
[[noreturn]] void refuse_comma(const analysis_state& st)
{
    fail("\n\n Input Error. The first point of %s is cut short by a comma. The values must be"
         " separated by blanks or tabs, not by commas, and decimals written with a point: save the"
         " file as text separated by blanks or tabs.",
         st.filename[0]);
}

// The number that word `w` holds into `value`; false when the word does not
// begin a number (text, which ends the table). A word that begins a number and
// goes on with anything but white space (1.5.5, 1e, 10,5, a NUL byte) ends the
// run: scanf would read its first part as a number and the rest as the next,
// and give a table that the file does not hold. `first` is true within the
// first pair, where a comma tells of a comma-separated file.
bool number_of(const analysis_state& st, const word& w, bool first, double& value)
{
    char* end = nullptr;
    const double number = std::strtod(w.text.c_str(), &end);
    const auto taken = static_cast<std::size_t>(end - w.text.c_str());
    if (taken == 0) return false;  // `value` kept, as scanf keeps a field it cannot convert
    value = number;
    if (taken == w.length) return true;
    if (taken == w.text.size()) {
        fail("\n\n Input Error. Line %ld of %s holds a number of %zu characters; at most %zu are read."
             " Write it with fewer digits.",
             w.line, st.filename[0], w.length, word_limit);
    }
    if (first && w.text[taken] == ',') refuse_comma(st);
    fail("\n\n Input Error. Line %ld of %s holds \"%s\", which is not a number: %s is followed by \"%s\"."
         " Separate the numbers by blanks or tabs, and write each as one number.",
         w.line, st.filename[0], shown(w.text).c_str(), shown(w.text.substr(0, taken)).c_str(),
         shown(w.text.substr(taken)).c_str());
}

// Ends the run for the point whose frequency, on `line` (`read` as written),
// does not ascend from the point before it (`before` as written).
// Interpolation needs ascending frequencies: between two points of one
// frequency the log-log slope divides by a zero log ratio, and a point below
// the one before it leaves the first segment that holds a grid frequency to
// decide for the whole file.
[[noreturn]] void refuse_order(const analysis_state& st, long line, double read, double before)
{
    const bool taken_higher = !(before > 0) && read > 0;  // the 0 before is taken as 0.001 Hz
    fail("\n\n Input Error. The frequencies of %s must ascend: line %ld holds %g Hz after %g Hz%s. Sort the"
         " points by frequency, each frequency once.",
         st.filename[0], line, read, before, taken_higher ? ", which is taken as 0.001 Hz" : "");
}

}  // namespace

void read_input(analysis_state& st)
{
    std::FILE* file = st.pFile[0];
    long count = 0;
    double before = 0;  // the frequency of the point before, as written
    if (skip_byte_order_mark(st, file)) {
        srs_stream in{file};
        word w;
        // One pair as "%lf %lf" reads it: a frequency, then an acceleration, a
        // pair without one keeping the acceleration before; after a lone
        // frequency the next attempt would fail on the same text, so the table ends.
        for (bool more = true; more && count < capacity;) {
            if (!next_word(in, w) || !number_of(st, w, count == 0, st.f)) break;
            const long line = w.line;
            if (!next_word(in, w)) {
                more = false;
            } else if (!number_of(st, w, count == 0, st.a)) {
                if (count == 0 && w.text[0] == ',') refuse_comma(st);
                more = false;
            }
            if (st.a < 0 || st.f < 0) fail("\n\n Input Error. Values must be positive");
            if (!std::isfinite(st.f) || !std::isfinite(st.a)) {
                fail("\n\n Input Error. Values must be finite numbers: point %ld of %s reads as"
                     " infinite or not a number (inf, nan, or a number beyond 1e308).",
                     count + 1, st.filename[0]);
            }
            const double read = st.f;
            if (!(st.f > 0)) st.f = 0.001;
            if (count > 0 && !(read > before && st.f > st.f_ref[count - 1])) refuse_order(st, line, read, before);
            before = read;
            st.f_ref[count] = st.f;
            st.a_ref[count] = st.a;
            st.lastf = st.f;
            st.line_ref[count] = line;
            ++count;
        }
    }
    std::fclose(file);
    st.pFile[0] = nullptr;
    st.n_ref = count;
    std::printf("\n\n number of input points = %ld \n", st.n_ref);

    if (st.n_ref == 0) {
        fail("\n\n Input Error. No pair of numbers was found at the start of %s. The file must"
             " begin with the first frequency and acceleration: remove any header line.",
             st.filename[0]);
    }
}

}  // namespace qv
