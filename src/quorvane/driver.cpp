// The dialogue reads its answers as scanf's "%s", "%d", "%ld" and "%lf" take
// them: white space first, then the longest text of the conversion, the rest of
// the line left for the next answer, so answers may be typed ahead on one line.
// An answer that cannot be read ends the run: every later answer would fail on
// the same text and the run would go on with undefined settings.
#include "quorvane/driver.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "ending/ending.h"
#include "oscillator/oscillator.h"
#include "outfile.h"
#include "quorvane/results.h"
#include "quorvane/steps.h"
#include "text/text.h"

namespace qv {

namespace {

constexpr const char* psd_name = "psd.out";
constexpr const char* trace_name = "srs.int";

// What an answer is and how to give it, for the message when it cannot be read.
struct answer {
    const char* name;
    const char* hint;
};

constexpr answer method_answer{"method", "Type 1 for three sigma or 2 for n-sigma."};
constexpr answer duration_answer{"duration", "Type the duration in seconds, for example 60."};
constexpr answer format_answer{"damping format", "Type 1 for a damping ratio or 2 for Q."};
constexpr answer ratio_answer{"damping ratio", "Type a number such as 0.05."};
constexpr answer q_answer{"amplification factor Q", "Type a number such as 10."};

// Ends the run for an answer that could not be read, quoting the text found.
[[noreturn]] void unreadable(const answer& expected)
{
    char found[41];
    if (std::scanf("%40s", found) != 1) {
        fail("\n\n Input Error. The answers ended before the %s was given.", expected.name);
    }
    fail("\n\n Input Error. The answer \"%s\" is not a valid %s. %s", found, expected.name, expected.hint);
}

// The next answer as "%ld" reads it.
long read_whole(const answer& expected)
{
    std::fflush(stdout);
    long value = 0;
    if (std::scanf("%ld", &value) != 1) unreadable(expected);
    return value;
}

// The next answer as "%lf" reads it.
double read_number(const answer& expected)
{
    std::fflush(stdout);
    double value = 0;
    if (std::scanf("%lf", &value) != 1) unreadable(expected);
    return value;
}

// The next answer as "%s" reads it, into filename[0]; a name of name_size
// characters or more does not fit and ends the run.
void read_file_name(analysis_state& st)
{
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && is_space(c)) {}
    if (c == EOF) fail("\n\n Input Error. The answers ended before the input file name was given.");
    std::size_t length = 0;
    for (; c != EOF && !is_space(c); c = std::getchar(), ++length) {
        if (length < name_size - 1) st.filename[0][length] = static_cast<char>(c);
    }
    if (c != EOF) std::ungetc(c, stdin);
    if (length >= name_size) {
        fail("\n\n Input Error. The input file name has %zu characters; at most %d fit. Move the"
             " file to a shorter path, or run in its folder and give the name alone.",
             length, name_size - 1);
    }
    st.filename[0][length] = '\0';
}

void open_input(analysis_state& st)
{
    const char* name = st.filename[0];
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        fail("\n\n Input Error. Could not open the input file %s: %s", name, std::strerror(EISDIR));
    }
    st.pFile[0] = std::fopen(name, "rb");
    if (st.pFile[0] == nullptr) {
        fail("\n\n Input Error. Could not open the input file %s: %s", name, std::strerror(errno));
    }
}

// Refuses an input file that is the output file `name`: opening that for
// writing would empty the input before it is read.
void refuse_if_input(const analysis_state& st, const char* name)
{
    if (same_file(st.filename[0], name)) {
        fail("\n\n Input Error. The input file %s is the output file %s, which this run"
             " overwrites. Copy the SRS to a file of another name and give that name.",
             st.filename[0], name);
    }
}

// The result file k: named and checked here, written by its step under a
// temporary name, renamed at the end of the run.
void open_output(analysis_state& st, int k, const char* name)
{
    refuse_if_input(st, name);
    name_output(st, k, name);
}

}  // namespace

void enter_damping(analysis_state& st)
{
    std::puts("\n Enter damping format. \n 1= damping ratio   2= Q ");
    st.idamp = read_whole(format_answer);
    if (st.idamp == 1) {
        std::printf("\n Enter damping ratio (typically 0.05) ");
        st.dam = read_number(ratio_answer);
        if (!damping_usable(st.dam)) {
            fail("\n\n Input Error. The damping ratio must be a number above 0 (typically 0.05),"
                 " not %g.", st.dam);
        }
        if (!damping_underdamped(st.dam)) {
            fail("\n\n Input Error. The damping ratio must be below 1 (typically 0.05), not %g: at 1"
                 " and above the oscillator is critically damped or overdamped, has no resonance, and the"
                 " synthesis cannot match the SRS.", st.dam);
        }
    } else {
        std::printf("\n Enter amplification factor Q (typically 10) ");
        const double typed = read_number(q_answer);
        if (!q_usable(typed)) {
            fail("\n\n Input Error. The amplification factor Q must be a number above 0"
                 " (typically 10), not %g.", typed);
        }
        st.dam = damping_from_q(typed);
        if (!damping_underdamped(st.dam)) {
            fail("\n\n Input Error. The amplification factor Q must be above 0.5 (typically 10), not %g:"
                 " at 0.5 and below the oscillator is critically damped or overdamped, has no resonance, and"
                 " the synthesis cannot match the SRS.", typed);
        }
    }
    st.q = q_from_damping(st.dam);
}

void dialogue(analysis_state& st)
{
    std::puts("\n\n quorvane, ver 1.2,  August 17, 2011 ");
    std::puts("\n by the quorvane developers, quorvane-dev@example.com ");
    std::puts("\n\n This programs calculates a PSD that will satisfy a SRS. ");
    std::puts("\n\n The input file must be a SRS. ");
    std::puts("\n The input file must contain two columns: ");
    std::puts("\n Natural Frequency(Hz)  Peak Accel(G)    ");
    std::puts("\n Input filename ");
    read_file_name(st);
    open_input(st);
    // Every output name is checked against the input before the first.
    refuse_if_input(st, psd_name);
    refuse_if_input(st, trace_name);
    open_output(st, 1, psd_name);

    std::printf("\n Select method: ");
    std::printf("\n  1=three sigma ");
    std::puts("\n  2=n-sigma Rayleigh distribution ");
    const long method = read_whole(method_answer);
    st.ims = method < INT_MIN ? INT_MIN : method > INT_MAX ? INT_MAX : static_cast<int>(method);
    if (st.ims == 1) {
        open_output(st, 2, "three_sigma_vrs.out");
    } else {
        open_output(st, 2, "n_sigma_vrs.out");
        std::printf("\n Enter duration (sec) ");
        st.dur = read_number(duration_answer);
        if (!(std::isfinite(st.dur) && st.dur > 0)) {
            fail("\n\n Input Error. The duration must be a number of seconds above 0, not %g.", st.dur);
        }
    }
    open_output(st, 3, trace_name);
    enter_damping(st);
}

// Ends the run when the synthesis drove the PSD below the range of double
// precision at a grid point with a target above 0: its value there would be
// written as 0 or with lost digits. Names the segment of the SRS that holds
// that frequency (a non-finite value is left to the writing of the results).
void check_result(const analysis_state& st)
{
    const long i = psd_below_range(st);
    if (i < 0) return;
    long j = 0;  // the segment from point j to point j+1 (check_target leaves two points at least)
    while (j + 2 < st.n_ref && st.f_ref[j + 1] <= st.freq[i]) ++j;
    fail("\n\n Calculation Error. The synthesis drove the PSD at %g Hz below the range of double-precision"
         " numbers (%g G^2/Hz) and cannot match the SRS there: it changes by too many decades within too few"
         " octaves between line %ld (%g G at %g Hz) and line %ld (%g G at %g Hz) of %s. No result was written."
         " Check the points on those lines.",
         st.freq[i], DBL_MIN, st.line_ref[j], st.a_ref[j], st.f_ref[j], st.line_ref[j + 1], st.a_ref[j + 1],
         st.f_ref[j + 1], st.filename[0]);
}

void report_last(const analysis_state& st) { std::printf("\n\n last = %ld \n", st.last); }

void finish(const analysis_state& st)
{
    std::puts("\n\n Calculation complete. ");
    std::printf("\n The output files are: ");
    std::printf("\n\n  Output PSD: \n %s -  freq(Hz) accel (G^2/Hz) \n", st.filename[1]);
    std::printf("\n  VRS of output PSD: \n %s -  natural frequency(Hz)  3-sigma accel (G) \n\n",
                st.filename[2]);
    end_run(0);
}

void run(analysis_state& st)
{
    dialogue(st);
    read_input(st);
    interp_sam(st);
    report_last(st);
    check_target(st);
    synthesize(st);
    check_result(st);
    write_results(st);
    finish(st);
}

}  // namespace qv
