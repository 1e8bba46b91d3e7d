// The grid and the SRS on it come from the grid's room (octave_grid/): from
// the first input frequency, each point the one before times 2^(1/12), up to
// the first point above the last input frequency, and the SRS on log-log axes.
// The n-sigma peak factors come from the oscillator's own room.
#include "spectrum/grid.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>
#include <cstdio>
#include <string>

#include "ending/ending.h"
#include "octave_grid/octave_grid.h"
#include "oscillator/oscillator.h"
#include "outfile.h"

namespace qv {

namespace {

// Ends the run at the first grid point whose target is not a finite number of 0 or more.
void refuse_undefined_target(const analysis_state& st)
{
    for (long i = 0; i <= st.last; ++i) {
        if (!(std::isfinite(st.vrs[i]) && st.vrs[i] >= 0)) {
            fail("\n\n Input Error. The SRS has no defined value at %g Hz: a zero acceleration"
                 " cannot be followed by a non-zero one on log-log axes. Replace the zero"
                 " accelerations in %s by small positive values.",
                 st.freq[i], st.filename[0]);
        }
    }
}

// The synthesis squares the accelerations and divides by the frequencies in
// double precision, whose normal numbers run from 2.2e-308 to 1.8e308: below
// that they lose digits (subnormal), above it they are infinite. The bounds
// below keep every step 1e38 and more inside that range, room for the
// corrections of the iteration, and lie far beyond any shock: accelerations
// above 0 from 1e-130 G to 1e130 G (squares from 1e-260 to 1e260),
// frequencies from 1e-290 Hz, and the Miles estimate of the PSD, about
// a^2 / (f Q), from 1e-270 to 1e270 G^2/Hz.
constexpr double accel_min = 1e-130;
constexpr double accel_max = 1e130;
constexpr double freq_min = 1e-290;
constexpr double psd_min = 1e-270;
constexpr double psd_max = 1e270;

// Ends the run at the first point of the table with an acceleration above 0
// outside accel_min to accel_max, or a frequency below freq_min, naming its line.
void refuse_out_of_range(const analysis_state& st)
{
    for (long k = 0; k < st.n_ref; ++k) {
        const double a = st.a_ref[k];
        if (a > 0 && !(a >= accel_min && a <= accel_max)) {
            fail("\n\n Input Error. The acceleration %g G on line %ld of %s is %s: an acceleration must be"
                 " 0 or from %g G to %g G, for the synthesis works with its square in double precision."
                 " Check the value on that line.",
                 a, st.line_ref[k], st.filename[0], a < accel_min ? "too small" : "too large", accel_min,
                 accel_max);
        }
        if (!(st.f_ref[k] >= freq_min)) {
            fail("\n\n Input Error. The frequency %g Hz on line %ld of %s is too low: a frequency must be"
                 " 0 (taken as 0.001 Hz) or at least %g Hz, for the grid is laid in double precision."
                 " Check the value on that line.",
                 st.f_ref[k], st.line_ref[k], st.filename[0], freq_min);
        }
    }
}

// Common logarithm of a^2 / (f q), the Miles estimate of the PSD without its
// factor 2/pi (0.2 in the logarithm, nothing beside the margins of the
// bounds), from the logarithms: finite for every acceleration above 0, every
// frequency and every q that the formulas take.
double log10_miles(double a, double f, double q) { return 2 * std::log10(a) - std::log10(f) - std::log10(q); }

// The number whose common logarithm is e, to two digits ("9.8e-271"), also
// where it lies beyond the range of a double.
std::string power_of_ten(double e)
{
    double exponent = std::floor(e);
    double mantissa = std::pow(10, e - exponent);
    if (mantissa >= 9.95) {  // rounds to 10 in two digits
        mantissa /= 10;
        exponent += 1;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2ge%+.0f", mantissa, exponent);
    return text;
}

// Ends the run when the Miles estimate of the PSD leaves psd_min to psd_max:
// at a point of the table, naming its line, or else at a grid point between
// two of them.
void refuse_psd_out_of_range(const analysis_state& st)
{
    const double lo = std::log10(psd_min), hi = std::log10(psd_max);
    for (long k = 0; k < st.n_ref; ++k) {
        if (!(st.a_ref[k] > 0)) continue;
        const double e = log10_miles(st.a_ref[k], st.f_ref[k], st.q);
        if (!(e >= lo && e <= hi)) {
            fail("\n\n Input Error. The point of %g G at %g Hz on line %ld of %s gives a PSD of about"
                 " %s G^2/Hz with Q = %g, and the synthesis computes PSD values from %g to %g G^2/Hz"
                 " only. Check the acceleration and the frequency on that line, and the damping.",
                 st.a_ref[k], st.f_ref[k], st.line_ref[k], st.filename[0], power_of_ten(e).c_str(), st.q, psd_min,
                 psd_max);
        }
    }
    for (long i = 0; i <= st.last; ++i) {
        if (!(st.vrs[i] > 0)) continue;
        const double e = log10_miles(st.vrs[i], st.freq[i], st.q);
        if (!(e >= lo && e <= hi)) {
            fail("\n\n Input Error. The SRS interpolated to %g G at %g Hz gives a PSD of about %s"
                 " G^2/Hz with Q = %g, and the synthesis computes PSD values from %g to %g G^2/Hz only."
                 " Check the points of %s around %g Hz, and the damping.",
                 st.vrs[i], st.freq[i], power_of_ten(e).c_str(), st.q, psd_min, psd_max, st.filename[0], st.freq[i]);
        }
    }
}

}  // namespace

void interp_sam(analysis_state& st)
{
    refuse_out_of_range(st);
    const grid::octave_grid g =
        grid::lay_octave_grid(st.f_ref[0], st.lastf, 12, grid::grid_end::past_last, capacity);
    if (g.fault == grid::grid_fault::too_many) {
        fail("\n\n Input Error. The frequencies run from %g Hz to %g Hz, more than the %d"
             " twelfth-octave steps (%d octaves) that the analysis grid holds. Check the first"
             " and the last frequency of %s.",
             st.f_ref[0], st.lastf, capacity - 1, (capacity - 1) / 12, st.filename[0]);
    }
    std::copy(g.freq.begin(), g.freq.end(), st.freq);
    st.last = static_cast<long>(g.freq.size()) - 1;
    if (!std::isfinite(st.freq[st.last])) {
        fail("\n\n Input Error. The last frequency %g Hz is too high: the grid point above it"
             " exceeds the largest number a double holds. Check the last frequency of %s.",
             st.lastf, st.filename[0]);
    }
    std::printf("\n  freq[last]=%8.4g   lastf=%8.4g \n", st.freq[st.last], st.lastf);

    if (st.ims != 1) {
        for (long i = 0; i <= st.last; ++i) st.nsigma[i] = nsigma_factor(st.freq[i], st.dur);
    }

    // The trace is written once every target value is known to be defined: a
    // refused SRS leaves it empty, never with "nan" in it.
    const std::size_t n_ref = static_cast<std::size_t>(st.n_ref);
    const std::vector<double> target =
        grid::srs_on_grid(g.freq, std::span<const double>(st.f_ref, n_ref), std::span<const double>(st.a_ref, n_ref));
    std::copy(target.begin(), target.end(), st.vrs);
    refuse_undefined_target(st);
    create_output(st, 3);
    for (long i = 1; i <= st.last; ++i) {
        check_write(st, 3, std::fprintf(st.pFile[3], "  %10.5g \t %10.5g \n", st.freq[i], st.vrs[i]));
    }
}

void check_target(const analysis_state& st)
{
    refuse_undefined_target(st);
    bool band = false;
    for (long i = 0; i < st.last && !band; ++i) band = st.vrs[i] > 0 && st.vrs[i + 1] > 0;
    if (!band) {
        fail("\n\n Input Error. The SRS needs at least two points with accelerations above 0"
             " that span a band of frequencies. Give %s at least two points with different,"
             " ascending frequencies.",
             st.filename[0]);
    }
    refuse_psd_out_of_range(st);
    // The response of the lowest oscillator to the highest frequency is the
    // extreme of the grid: beyond about 1e154 / dam as a frequency ratio the
    // transmissibility is overflow over overflow, and no VRS could be computed.
    if (std::isnan(transmissibility(st.freq[st.last] / st.freq[0], st.dam))) {
        fail("\n\n Input Error. The frequencies span %.0f octaves, from %g Hz to %g Hz: the"
             " response of an oscillator to frequencies so far from its own exceeds the range of"
             " double-precision numbers. Check the first and the last frequency of %s.",
             std::log2(st.freq[st.last] / st.freq[0]), st.freq[0], st.freq[st.last], st.filename[0]);
    }
    if (st.ims != 1) {
        for (long i = 0; i <= st.last; ++i) {
            if (!(std::isfinite(st.nsigma[i]) && st.nsigma[i] > 0)) {
                if (st.freq[i] * st.dur > 1) {
                    fail("\n\n Input Error. The duration %g s is too long: its n-sigma peak factor"
                         " at %g Hz exceeds the range of a double. Enter a shorter duration.",
                         st.dur, st.freq[i]);
                }
                fail("\n\n Input Error. The duration %g s is too short for the n-sigma method:"
                     " frequency times duration must be above 1 at every frequency. With the"
                     " lowest frequency %g Hz, enter a duration above %g s.",
                     st.dur, st.freq[0], 1 / st.freq[0]);
            }
        }
    }
}

}  // namespace qv
