// The grid and the SRS on it come from the grid's room (octave_grid/): from
// the first input frequency, each point the one before times 2^(1/12), up to
// the first point above the last input frequency, and the SRS on log-log axes.
// The refusals name the point of the file, or the grid frequency, at fault.
#include "spectrum/grid.h"

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "octave_grid/octave_grid.h"
#include "oscillator/oscillator.h"
#include "text/format.h"

namespace qv::spectrum {

namespace {


// Refuses the first grid point whose target is not a finite number of 0 or more.
bool refuse_undefined_target(const srs_view& srs, std::span<const double> freq, std::span<const double> target_srs,
                             std::string& refusal)
{
    for (std::size_t i = 0; i < freq.size(); ++i) {
        if (!(std::isfinite(target_srs[i]) && target_srs[i] >= 0)) {
            refusal = format_message(
                "\n\n Input Error. The SRS has no defined value at %g Hz: a zero acceleration"
                " cannot be followed by a non-zero one on log-log axes. Replace the zero"
                " accelerations in %s by small positive values.",
                freq[i], srs.name);
            return false;
        }
    }
    return true;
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

// Refuses the first point of the table with an acceleration above 0 outside
// accel_min to accel_max, or a frequency below freq_min, naming its line.
bool refuse_out_of_range(const srs_view& srs, std::string& refusal)
{
    for (std::size_t k = 0; k < srs.freq.size(); ++k) {
        const double a = srs.accel[k];
        if (a > 0 && !(a >= accel_min && a <= accel_max)) {
            refusal = format_message(
                "\n\n Input Error. The acceleration %g G on line %ld of %s is %s: an acceleration must be"
                " 0 or from %g G to %g G, for the synthesis works with its square in double precision."
                " Check the value on that line.",
                a, srs.line[k], srs.name, a < accel_min ? "too small" : "too large", accel_min,
                accel_max);
            return false;
        }
        if (!(srs.freq[k] >= freq_min)) {
            refusal = format_message(
                "\n\n Input Error. The frequency %g Hz on line %ld of %s is too low: a frequency must be"
                " 0 (taken as 0.001 Hz) or at least %g Hz, for the grid is laid in double precision."
                " Check the value on that line.",
                srs.freq[k], srs.line[k], srs.name, freq_min);
            return false;
        }
    }
    return true;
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

// Refuses a Miles estimate of the PSD outside psd_min to psd_max: at a point
// of the table, naming its line, or else at a grid point between two of them.
bool refuse_psd_out_of_range(const srs_view& srs, const grid_target& t, double q, std::string& refusal)
{
    const double lo = std::log10(psd_min), hi = std::log10(psd_max);
    for (std::size_t k = 0; k < srs.freq.size(); ++k) {
        if (!(srs.accel[k] > 0)) continue;
        const double e = log10_miles(srs.accel[k], srs.freq[k], q);
        if (!(e >= lo && e <= hi)) {
            refusal = format_message(
                "\n\n Input Error. The point of %g G at %g Hz on line %ld of %s gives a PSD of about"
                " %s G^2/Hz with Q = %g, and the synthesis computes PSD values from %g to %g G^2/Hz"
                " only. Check the acceleration and the frequency on that line, and the damping.",
                srs.accel[k], srs.freq[k], srs.line[k], srs.name, power_of_ten(e).c_str(), q, psd_min,
                psd_max);
            return false;
        }
    }
    for (std::size_t i = 0; i < t.freq.size(); ++i) {
        if (!(t.target_srs[i] > 0)) continue;
        const double e = log10_miles(t.target_srs[i], t.freq[i], q);
        if (!(e >= lo && e <= hi)) {
            refusal = format_message(
                "\n\n Input Error. The SRS interpolated to %g G at %g Hz gives a PSD of about %s"
                " G^2/Hz with Q = %g, and the synthesis computes PSD values from %g to %g G^2/Hz only."
                " Check the points of %s around %g Hz, and the damping.",
                t.target_srs[i], t.freq[i], power_of_ten(e).c_str(), q, psd_min, psd_max, srs.name, t.freq[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

bool lay_analysis_grid(const srs_view& srs, std::vector<double>& freq, std::string& refusal)
{
    freq.clear();
    if (!refuse_out_of_range(srs, refusal)) return false;
    const double first = srs.freq.front(), lastf = srs.freq.back();
    grid::octave_grid g = grid::lay_octave_grid(first, lastf, 12, grid::grid_end::past_last, capacity);
    if (g.fault == grid::grid_fault::too_many) {
        refusal = format_message(
            "\n\n Input Error. The frequencies run from %g Hz to %g Hz, more than the %d"
            " twelfth-octave steps (%d octaves) that the analysis grid holds. Check the first"
            " and the last frequency of %s.",
            first, lastf, capacity - 1, (capacity - 1) / 12, srs.name);
        return false;
    }
    if (!std::isfinite(g.freq.back())) {
        refusal = format_message(
            "\n\n Input Error. The last frequency %g Hz is too high: the grid point above it"
            " exceeds the largest number a double holds. Check the last frequency of %s.",
            lastf, srs.name);
        return false;
    }
    freq = std::move(g.freq);
    return true;
}

bool target_on_grid(const srs_view& srs, std::span<const double> freq, std::vector<double>& target_srs,
                    std::string& refusal)
{
    target_srs = grid::srs_on_grid(freq, srs.freq, srs.accel);
    return refuse_undefined_target(srs, freq, target_srs, refusal);
}

bool check_target(const srs_view& srs, const grid_target& t, double dam, double q, double dur, std::string& refusal)
{
    if (!refuse_undefined_target(srs, t.freq, t.target_srs, refusal)) return false;
    const std::size_t last = t.freq.size() - 1;
    bool band = false;
    for (std::size_t i = 0; i < last && !band; ++i) band = t.target_srs[i] > 0 && t.target_srs[i + 1] > 0;
    if (!band) {
        refusal = format_message(
            "\n\n Input Error. The SRS needs at least two points with accelerations above 0"
            " that span a band of frequencies. Give %s at least two points with different,"
            " ascending frequencies.",
            srs.name);
        return false;
    }
    if (!refuse_psd_out_of_range(srs, t, q, refusal)) return false;
    // The response of the lowest oscillator to the highest frequency is the
    // extreme of the grid: beyond about 1e154 / dam as a frequency ratio the
    // transmissibility is overflow over overflow, and no VRS could be computed.
    if (std::isnan(transmissibility(t.freq[last] / t.freq[0], dam))) {
        refusal = format_message(
            "\n\n Input Error. The frequencies span %.0f octaves, from %g Hz to %g Hz: the"
            " response of an oscillator to frequencies so far from its own exceeds the range of"
            " double-precision numbers. Check the first and the last frequency of %s.",
            std::log2(t.freq[last] / t.freq[0]), t.freq[0], t.freq[last], srs.name);
        return false;
    }
    for (std::size_t i = 0; i < t.nsigma.size(); ++i) {
        if (std::isfinite(t.nsigma[i]) && t.nsigma[i] > 0) continue;
        if (t.freq[i] * dur > 1) {
            refusal = format_message(
                "\n\n Input Error. The duration %g s is too long: its n-sigma peak factor"
                " at %g Hz exceeds the range of a double. Enter a shorter duration.",
                dur, t.freq[i]);
        } else {
            refusal = format_message(
                "\n\n Input Error. The duration %g s is too short for the n-sigma method:"
                " frequency times duration must be above 1 at every frequency. With the"
                " lowest frequency %g Hz, enter a duration above %g s.",
                dur, t.freq[0], 1 / t.freq[0]);
        }
        return false;
    }
    return true;
}

}  // namespace qv::spectrum
