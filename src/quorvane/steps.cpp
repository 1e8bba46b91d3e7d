/*
 * Runs the steps of a run on its record by wrapping the filled part of the fixed arrays in
 * pointer-and-length views and handing them to the spectrum and synthesis routines. The view
 * lengths come from n_ref, set by read_input, and last, set by interp_sam, so these two run first
 * and in that order. A routine that returns false leaves its reason in refusal, and fail ends the
 * run with it.
 */
#include "quorvane/steps.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "ending/ending.h"
#include "oscillator/oscillator.h"
#include "outfile.h"
#include "spectrum/reader.h"

namespace qv {

namespace {

std::size_t points(const analysis_state& st) { return static_cast<std::size_t>(st.n_ref); }
// last is an index, not a count: last = 80 means 81 grid points.
std::size_t grid_points(const analysis_state& st) { return static_cast<std::size_t>(st.last + 1); }

}  // namespace

spectrum::srs_view srs_of(const analysis_state& st)
{
    return {{st.f_ref, points(st)}, {st.a_ref, points(st)}, {st.line_ref, points(st)}, st.filename[0]};
}

spectrum::grid_target target_of(const analysis_state& st)
{
    spectrum::grid_target t{{st.freq, grid_points(st)}, {st.vrs, grid_points(st)}};
    // Any ims other than 1 counts as n-sigma. For 1 the factors stay empty, as interp_sam does not
    // fill st.nsigma then.
    if (st.ims != 1) t.nsigma = {st.nsigma, grid_points(st)};
    return t;
}

synthesis_input synthesis_of(const analysis_state& st)
{
    synthesis_input in{{st.freq, grid_points(st)}, {st.vrs, grid_points(st)}, st.dam, st.q, {}};
    if (st.ims != 1) in.peak.each = {st.nsigma, grid_points(st)};
    return in;
}

void read_input(analysis_state& st)
{
    spectrum::srs_table table;
    std::string refusal;
    const bool read = spectrum::read_dialogue_srs(st.pFile[0], st.filename[0], table, refusal);
    // Closed before the outcome is looked at, because fail does not return.
    std::fclose(st.pFile[0]);
    st.pFile[0] = nullptr;
    // The text goes in as an argument, so a percent sign in a file name is not taken for a
    // conversion.
    if (!read) fail("%s", refusal.c_str());
    std::copy(table.freq.begin(), table.freq.end(), st.f_ref);
    std::copy(table.accel.begin(), table.accel.end(), st.a_ref);
    std::copy(table.line.begin(), table.line.end(), st.line_ref);
    st.n_ref = static_cast<long>(table.freq.size());
    // back() on an empty table is undefined, hence the guard.
    if (st.n_ref > 0) st.lastf = table.freq.back();
    std::printf("\n\n number of input points = %ld \n", st.n_ref);
    if (st.n_ref == 0) fail("%s", spectrum::no_points_refusal(st.filename[0]).c_str());
}

void interp_sam(analysis_state& st)
{
    const spectrum::srs_view srs = srs_of(st);
    std::string refusal;
    std::vector<double> freq;
    if (!spectrum::lay_analysis_grid(srs, freq, refusal)) fail("%s", refusal.c_str());
    std::copy(freq.begin(), freq.end(), st.freq);
    // Set before the target is laid, since grid_points and the loops below depend on it.
    st.last = static_cast<long>(freq.size()) - 1;
    std::printf("\n  freq[last]=%8.4g   lastf=%8.4g \n", st.freq[st.last], st.lastf);

    if (st.ims != 1) {
        for (long i = 0; i <= st.last; ++i) st.nsigma[i] = nsigma_factor(st.freq[i], st.dur);
    }

    // The trace is written once every target value is known to be defined: a
    // refused SRS leaves it empty, never with "nan" in it.
    std::vector<double> target;
    if (!spectrum::target_on_grid(srs, freq, target, refusal)) fail("%s", refusal.c_str());
    std::copy(target.begin(), target.end(), st.vrs);
    create_output(st, 3);
    // Starts at 1, so freq[0] has no row: last = 80 writes 80 rows.
    for (long i = 1; i <= st.last; ++i) {
        check_write(st, 3, std::fprintf(st.pFile[3], "  %10.5g \t %10.5g \n", st.freq[i], st.vrs[i]));
    }
}

void check_target(const analysis_state& st)
{
    std::string refusal;
    if (!spectrum::check_target(srs_of(st), target_of(st), st.dam, st.q, st.dur, refusal)) fail("%s", refusal.c_str());
}

void vrs_sample(analysis_state& st)
{
    psd_vrs(vrs_input_of(synthesis_of(st), {st.apsd_sam, grid_points(st)}), {st.vrs_samfine, grid_points(st)});
}

void vrs_reference(analysis_state& st)
{
    psd_vrs_reference(vrs_input_of(synthesis_of(st), {st.apsd_sam, grid_points(st)}),
                      {st.vrs_samfine, grid_points(st)});
}

void initial_psd(analysis_state& st)
{
    // The view arguments select the overload on arrays, so this is no recursion.
    initial_psd({st.freq, grid_points(st)}, {st.vrs, grid_points(st)}, st.q, {st.apsd_sam, grid_points(st)});
}

// Takes vrs_samfine as it stands, so the VRS of the current apsd_sam must be computed first.
void vrs_compare(analysis_state& st)
{
    vrs_compare({st.vrs, grid_points(st)}, {st.vrs_samfine, grid_points(st)}, {st.apsd_sam, grid_points(st)});
}

void synthesize(analysis_state& st)
{
    synthesize(synthesis_of(st), {st.apsd_sam, grid_points(st)}, {st.vrs_samfine, grid_points(st)});
}

long psd_below_range(const analysis_state& st)
{
    return psd_below_range({st.vrs, grid_points(st)}, {st.apsd_sam, grid_points(st)},
                           {st.vrs_samfine, grid_points(st)});
}

}  // namespace qv
