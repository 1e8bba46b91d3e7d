// The reader takes numbers as "%lf %lf" takes them: any white space separates
// two numbers, line ends carry no meaning, and a lone number at the end of the
// file pairs with the acceleration of the pair before it. Text that does not
// begin a number ends the table; a comma right after the first frequency is
// taken for a comma-separated file and refused with its own message. The
// frequencies must ascend strictly, a frequency of 0 taken as 0.001 Hz: a
// point that repeats or goes below the one before is refused, naming its line.
#include "spectrum/reader.h"

#include <cmath>
#include <cstdio>

#include "ending/ending.h"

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

// Ends the run when the first pair was cut short by a comma (the number that
// scanf could not read is left in the stream): the file is comma-separated,
// or its decimals are written with commas, and would be read as one point.
void refuse_comma(const analysis_state& st, std::FILE* file)
{
    const int c = std::fgetc(file);
    if (c == ',') {
        fail("\n\n Input Error. The first point of %s is cut short by a comma. The values must be"
             " separated by blanks or tabs, not by commas, and decimals written with a point: save the"
             " file as text separated by blanks or tabs.",
             st.filename[0]);
    }
    if (c != EOF) std::ungetc(c, file);
}

// The line of the file on which the frequency of point `index` (from 0)
// begins: the points before it read again as read_input read them, the white
// space after them skipped, and the line ends before that offset counted.
// For the message of a refused file alone: read_input keeps no offsets.
long line_of_point(const analysis_state& st, std::FILE* file, long index)
{
    std::rewind(file);
    skip_byte_order_mark(st, file);
    double f = 0, a = 0;
    for (long k = 0; k < index; ++k) (void)std::fscanf(file, "%lf %lf", &f, &a);
    (void)std::fscanf(file, " ");
    const long offset = std::ftell(file);
    std::rewind(file);
    long line = 1;
    for (long k = 0; k < offset; ++k) {
        if (std::fgetc(file) == '\n') ++line;
    }
    return line;
}

// Ends the run for point `index`, whose frequency (`read` as written, `taken`
// as the table would hold it) does not ascend from the point before it.
// Interpolation needs ascending frequencies: between two points of one
// frequency the log-log slope divides by a zero log ratio, and a point below
// the one before it leaves the first segment that holds a grid frequency to
// decide for the whole file.
[[noreturn]] void refuse_order(const analysis_state& st, std::FILE* file, long index, double read, double before)
{
    const long line = line_of_point(st, file, index);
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
        int got;
        while ((got = std::fscanf(file, "%lf %lf", &st.f, &st.a)) >= 1) {
            if (got == 1 && count == 0) refuse_comma(st, file);
            if (st.a < 0 || st.f < 0) fail("\n\n Input Error. Values must be positive");
            if (!std::isfinite(st.f) || !std::isfinite(st.a)) {
                fail("\n\n Input Error. Values must be finite numbers: point %ld of %s reads as"
                     " infinite or not a number (inf, nan, or a number beyond 1e308).",
                     count + 1, st.filename[0]);
            }
            const double read = st.f;
            if (!(st.f > 0)) st.f = 0.001;
            if (count > 0 && !(read > before && st.f > st.f_ref[count - 1])) {
                refuse_order(st, file, count, read, before);
            }
            before = read;
            st.f_ref[count] = st.f;
            st.a_ref[count] = st.a;
            st.lastf = st.f;
            if (++count == capacity) break;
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
