/*
 * Turns the program's arguments into a filled shock_options, with lengths in m, velocities in m/s
 * and accelerations in G. Each option is first declared on a cli::command together with the place
 * its value goes: a field of opt, or a local where the typed form needs converting later. Parsing
 * then fills those places, and only afterwards come the checks that compare one option with
 * another, since they need to know everything that was given. The three unit parsers share one
 * helper and differ only in their unit tables, whose first entry is the default unit.
 */
#include "shock/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cli/cli.h"
#include "oscillator/oscillator.h"
#include "shock/wavelet.h"

namespace qv::shock {

namespace {

constexpr cli::tool tool{
    "quorvane-shock",
    "Usage: quorvane-shock [options] SRS-FILE\n"
    "Synthesises a shock for an electrodynamic shaker: an acceleration history\n"
    "whose maximax SRS matches the SRS in SRS-FILE (pairs of natural frequency in\n"
    "Hz and peak acceleration in G, log-log between them, as quorvane reads them).\n"
    "The history is a sum of wavelets, one per natural frequency, each a sine\n"
    "under a half-sine window of an odd number of half-cycles, so that it begins\n"
    "and ends at rest. Prints how well it matches and its peaks.\n"
    "\n"
    "Options:\n",
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable, or a limit\n"
    "not met under --strict, 2 a usage error.\n",
    25};

// A finite number above 0 followed by one of the units (blanks between them
// allowed), scaled by that unit's factor; the first unit is the default.
struct unit {
    const char* name;
    // Multiplies the typed number into the unit the caller wants: with 0.0254 for "in", 2in
    // becomes 0.0508 m.
    double factor;
};
// Callers may use value only after a true return: when the scaled product leaves the range of a
// double, it has already been stored by the time false is returned.
bool parse_with_unit(const std::string& text, std::initializer_list<unit> units, double& value)
{
    const char* s = text.c_str();
    char* stop = nullptr;
    const double v = std::strtod(s, &stop);
    // Text without a leading number leaves stop at s. The finite test turns away "inf", "nan" and
    // a number too large for a double, such as 1e400.
    if (stop == s || !std::isfinite(v) || !(v > 0)) return false;
    while (*stop == ' ') ++stop;
    // The remainder must equal a unit name in full, so "25mmx" fails, and so does "25mm" with a
    // blank after it. "25" followed by blanks leaves nothing here and takes the default unit.
    const std::string rest = stop;
    for (const unit& u : units) {
        // The address comparison picks out the first table entry, so u has to stay a reference; a
        // copy would have another address and a bare number would match nothing.
        if (rest == u.name || (rest.empty() && &u == units.begin())) {
            value = v * u.factor;
            // Checked again after scaling, because a tiny positive number can underflow to 0 when
            // multiplied by 1e-3.
            return std::isfinite(value) && value > 0;
        }
    }
    return false;
}

}  // namespace

// 0.0254 m: one inch.
constexpr double inch = 0.0254;

bool parse_length(const std::string& text, double& metres)
{
    return parse_with_unit(text, {{"mm", 1e-3}, {"m", 1}, {"in", inch}}, metres);
}

bool parse_velocity(const std::string& text, double& metres_per_second)
{
    return parse_with_unit(text, {{"m/s", 1}, {"mm/s", 1e-3}, {"in/s", inch}}, metres_per_second);
}

bool parse_acceleration(const std::string& text, double& g)
{
    return parse_with_unit(text, {{"G", 1}, {"g", 1}, {"m/s^2", 1 / g_si}, {"m/s2", 1 / g_si}}, g);
}

shock_options parse_command_line(int argc, char** argv)
{
    shock_options opt;
    // The null option name marks that no damping option was typed; the choice of q_shown after
    // parsing relies on it.
    cli::damping_value damping{damping_from_q(10), nullptr, ""};
    // The limits as typed, each read with its units.
    const auto limit = [](const char* option, bool (*parse)(const std::string&, double&), const char* needs,
                          double& target) {
        // The returned function runs after this call has ended, so it copies the texts and the
        // parser. It keeps target by reference, which must therefore outlive the parsing; the
        // fields of opt do.
        return [option, parse, needs, &target](const std::string& text) {
            if (!parse(text, target)) cli::usage_fail("%s needs %s, not \"%s\"", option, needs, text.c_str());
        };
    };
    int minimise = -1;  // index of the word given
    cli::command cmd(tool);
    cli::q_option(cmd, "amplification factor Q of the SRS, above 0.5 up to 1000\n(default 10)", damping,
                  cli::damping_range::positive);
    cli::damping_option(cmd, "damping ratio R = 1/(2 Q) instead, from 0.0005 to below 1", damping,
                        cli::damping_range::positive);
    cmd.whole("--octave", "N", "N natural frequencies per octave (default 12)", opt.octave, 1, 96);
    cli::frequency_option(cmd, "--sample-rate", "FS",
                          "samples per second (default 20 a cycle of the highest\nnatural frequency)", opt.sample_rate);
    cmd.value("--half-cycles", "N",
              "half-cycles of the lowest wavelet: odd, 3 or more\n(default 5); it sets the duration",
              [&opt](const std::string& text) {
                  char* stop = nullptr;
                  // strtol sets errno on overflow but does not clear it on success, so a value
                  // left from an earlier call would reject a good number.
                  errno = 0;
                  const long n = std::strtol(text.c_str(), &stop, 10);
                  const bool whole = !text.empty() && *stop == '\0' && errno == 0;
                  if (!whole || n < 3 || n > max_half_cycles) {
                      // The upper bound is spelled out in this text and has to change together
                      // with max_half_cycles.
                      cli::usage_fail("--half-cycles needs an odd whole number from 3 to 1000001, not \"%s\"",
                                      text.c_str());
                  }
                  // Tested after the range, so both suggested neighbours are themselves allowed: 4
                  // offers 3 or 5, and 1000000 offers 999999 or 1000001.
                  if (n % 2 == 0) {
                      cli::usage_fail("--half-cycles %s is even: an even number leaves the shaker displaced at the"
                                      " end; give an odd number (%ld or %ld)",
                                      text.c_str(), n - 1, n + 1);
                  }
                  opt.half_cycles = static_cast<int>(n);
              });
    cli::duration_option(cmd, "duration of the shock in s instead", opt.duration);
    cli::seed_option(cmd, "which layout of the wavelets in time (default 1)", opt.seed);
    cmd.value("--max-displacement", "D", "shaker stroke limit, peak: mm (default unit), m or in,\nas in 25mm or 1in",
              limit("--max-displacement", parse_length, "a length above 0 in mm, m or in (25mm, 1in)",
                    opt.max_displacement));
    cmd.value("--max-velocity", "V", "velocity limit, peak: m/s (default unit), mm/s or in/s",
              limit("--max-velocity", parse_velocity, "a velocity above 0 in m/s, mm/s or in/s (1.5m/s, 60in/s)",
                    opt.max_velocity));
    cmd.value("--max-acceleration", "A", "acceleration limit, peak: G (default unit) or m/s^2",
              limit("--max-acceleration", parse_acceleration, "an acceleration above 0 in G or m/s^2 (40G)",
                    opt.max_acceleration));
    cmd.choice("--minimize,--minimise", "KIND",
               "displacement, velocity or acceleration: as small as\nthe tolerance band lets it be",
               {"displacement", "velocity", "acceleration"}, minimise);
    cmd.value("--band", "DB", "tolerance band of the SRS kept under --minimize and the\nlimits, +-DB (default 1)",
              [&opt](const std::string& text) {
                  char* stop = nullptr;
                  const double db = std::strtod(text.c_str(), &stop);
                  // Written as a negated range so that "nan", which strtod accepts, fails too.
                  if (text.empty() || *stop != '\0' || !(db >= 0.1 && db <= 6)) {
                      cli::usage_fail("--band needs a tolerance in dB from 0.1 to 6, not \"%s\"", text.c_str());
                  }
                  opt.band_db = db;
              });
    cmd.flag("--strict", "a limit that cannot be met within the tolerance is an\nerror: exit 1, nothing written",
             opt.strict);
    cli::output_option(cmd,
                       "write the history to FILE: rows of time (s) and\nacceleration (G), as quorvane-srs reads them",
                       opt.out);
    cmd.flag("--motion", "with -o: velocity (m/s) and displacement (m) columns too", opt.motion);
    cmd.text("--srs", "FILE", "write the achieved SRS to FILE, as quorvane-srs writes it", opt.srs_out, "a file name");
    cli::plot_option(cmd, "draw the target, its band and the achieved SRS, and\nacceleration, velocity and displacement"
                          " against time",
                     opt.plot);
    cli::threads_option(cmd, "worker threads (default: one per processor core; the\nhistory is the same for any count)",
                        opt.threads);
    cmd.help_and_version();
    cmd.operand("SRS file", opt.srs_file);
    cmd.parse(argc, argv);

    if (!cmd.has_operand()) cli::usage_fail("no SRS file given: name the file of the SRS to synthesise");
    cli::check_damping(cmd, damping, cli::damping_range::positive);
    opt.zeta = damping.ratio;
    // The Q shown in the report and the plot: as given, or from the damping ratio.
    const bool q_given = damping.option != nullptr && std::strcmp(damping.option, "--q") == 0;
    // A typed Q is read again from its text, so the report shows that number and not one rounded
    // on the way through the damping ratio.
    opt.q_shown = q_given ? std::strtod(damping.text.c_str(), nullptr) : q_from_damping(damping.ratio);
    opt.octave_given = cmd.given("--octave");
    opt.half_cycles_given = cmd.given("--half-cycles");
    cli::exclusive(cmd, "--half-cycles", "--duration", "the half-cycles of the lowest wavelet set the duration");
    // The word list has no entry for none, which is 0 in the enum, so index 0 (displacement)
    // becomes 1. The words must keep the order of minimise_kind, and the band check below needs
    // this done first.
    if (minimise >= 0) opt.minimise = static_cast<minimise_kind>(minimise + 1);
    if (cmd.given("--band") && opt.minimise == minimise_kind::none && !(opt.max_displacement > 0) &&
        !(opt.max_velocity > 0) && !(opt.max_acceleration > 0)) {
        cli::usage_fail("--band is the tolerance kept under --minimize and the limits: give one of them too");
    }
    if (cli::is_standard_stream(opt.out)) {
        cli::usage_fail("-o - would mix the history into the report on standard output: give a file name");
    }
    if (opt.motion && opt.out.empty()) cli::usage_fail("--motion adds columns to the history file: give -o FILE too");
    // The default is filled in only when neither option set the length, after --half-cycles and
    // --duration have been checked against each other. With --duration 0.5 half_cycles stays 0,
    // which tells later code to derive it; with neither option it becomes 5.
    if (opt.half_cycles == 0 && !(opt.duration > 0)) opt.half_cycles = default_half_cycles;
    return opt;
}

}  // namespace qv::shock
