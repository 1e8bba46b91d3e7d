#include "shock/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oscillator/oscillator.h"
#include "shock/wavelet.h"

namespace qv::shock {

namespace {

constexpr const char* usage_text =
    "Usage: quorvane-shock [options] SRS-FILE\n"
    "Synthesises a shock for an electrodynamic shaker: an acceleration history\n"
    "whose maximax SRS matches the SRS in SRS-FILE (pairs of natural frequency in\n"
    "Hz and peak acceleration in G, log-log between them, as quorvane reads them).\n"
    "The history is a sum of wavelets, one per natural frequency, each a sine\n"
    "under a half-sine window of an odd number of half-cycles, so that it begins\n"
    "and ends at rest. Prints how well it matches and its peaks.\n"
    "\n"
    "Options:\n"
    "  --q Q                  amplification factor Q of the SRS (default 10)\n"
    "  --damping R            damping ratio R = 1/(2 Q) instead, above 0 and below 1\n"
    "  --octave N             N natural frequencies per octave (default 12)\n"
    "  --sample-rate FS       samples per second (default 20 a cycle of the highest\n"
    "                         natural frequency)\n"
    "  --half-cycles N        half-cycles of the lowest wavelet: odd, 3 or more\n"
    "                         (default 5); it sets the duration\n"
    "  --duration T           duration of the shock in s instead\n"
    "  --seed S               which layout of the wavelets in time (default 1)\n"
    "  --max-displacement D   shaker stroke limit, peak: mm (default unit), m or in,\n"
    "                         as in 25mm or 1in\n"
    "  --max-velocity V       velocity limit, peak: m/s (default unit), mm/s or in/s\n"
    "  --max-acceleration A   acceleration limit, peak: G (default unit) or m/s^2\n"
    "  --minimize KIND        displacement, velocity or acceleration: as small as\n"
    "                         the tolerance band lets it be\n"
    "  --band DB              tolerance band of the SRS kept under --minimize and the\n"
    "                         limits, +-DB (default 1)\n"
    "  --strict               a limit that cannot be met within the tolerance is an\n"
    "                         error: exit 1, nothing written\n"
    "  -o FILE                write the history to FILE: rows of time (s) and\n"
    "                         acceleration (G), as quorvane-srs reads them\n"
    "  --motion               with -o: velocity (m/s) and displacement (m) columns too\n"
    "  --srs FILE             write the achieved SRS to FILE, as quorvane-srs writes it\n"
    "  --plot FILE.svg        draw the target, its band and the achieved SRS, and\n"
    "                         acceleration, velocity and displacement against time\n"
    "  --threads N            worker threads (default: one per processor core; the\n"
    "                         history is the same for any count)\n"
    "  --help                 print this help and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable, or a limit\n"
    "not met under --strict, 2 a usage error.\n";

QV_VPRINTF_LIKE void vmessage(const char* format, std::va_list args)
{
    std::fflush(stdout);
    std::fputs("quorvane-shock: ", stderr);
    std::vfprintf(stderr, format, args);
}

double number(const char* option, const std::string& text, const char* needs)
{
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    if (text.empty() || *stop != '\0' || !std::isfinite(value)) {
        usage_fail("%s needs %s, not \"%s\"", option, needs, text.c_str());
    }
    return value;
}

int whole_number(const char* option, const std::string& text, long lo, long hi)
{
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &stop, 10);
    if (text.empty() || *stop != '\0' || errno != 0 || value < lo || value > hi) {
        usage_fail("%s needs a whole number from %ld to %ld, not \"%s\"", option, lo, hi, text.c_str());
    }
    return static_cast<int>(value);
}

// A finite number above 0 followed by one of the units (blanks between them
// allowed), scaled by that unit's factor; the first unit is the default.
struct unit {
    const char* name;
    double factor;
};
bool parse_with_unit(const std::string& text, std::initializer_list<unit> units, double& value)
{
    const char* s = text.c_str();
    char* stop = nullptr;
    const double v = std::strtod(s, &stop);
    if (stop == s || !std::isfinite(v) || !(v > 0)) return false;
    while (*stop == ' ') ++stop;
    const std::string rest = stop;
    for (const unit& u : units) {
        if (rest == u.name || (rest.empty() && &u == units.begin())) {
            value = v * u.factor;
            return std::isfinite(value) && value > 0;
        }
    }
    return false;
}

}  // namespace

void usage_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    std::fputs("\nTry 'quorvane-shock --help' for more information.\n", stderr);
    std::exit(2);
}

void file_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}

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

shock_options parse_command_line(int argc, char** argv, const char* version)
{
    shock_options opt;
    bool have_file = false, damping_given = false, q_given = false, only_file = false;
    bool band_given = false;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (only_file || arg.size() < 2 || arg[0] != '-') {
            if (have_file) usage_fail("one SRS file at most, not both \"%s\" and \"%s\"", opt.srs_file.c_str(), arg.c_str());
            opt.srs_file = arg;
            have_file = true;
            continue;
        }
        if (arg == "--") {
            only_file = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const auto take_value = [&]() -> std::string {
            if (has_value) return value;
            if (k + 1 >= argc) usage_fail("%s needs a value", arg.c_str());
            return argv[++k];
        };
        const auto no_value = [&]() {
            if (has_value) usage_fail("%s takes no value", arg.c_str());
        };
        if (arg == "--help" || arg == "-h") {
            no_value();
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            no_value();
            std::printf("quorvane-shock %s\n", version);
            std::exit(0);
        } else if (arg == "--q") {
            const std::string text = take_value();
            const double q = number("--q", text, "a number above 0.5");
            const double zeta = q > 0 ? damping_from_q(q) : 0;
            if (!(q > 0.5) || !damping_usable(zeta)) usage_fail("--q needs a number above 0.5 (a damping ratio below 1), not \"%s\"", text.c_str());
            opt.zeta = zeta;
            opt.q_shown = q;
            q_given = true;
        } else if (arg == "--damping") {
            const std::string text = take_value();
            const double r = number("--damping", text, "a damping ratio above 0 and below 1");
            if (!(damping_usable(r) && r < 1)) usage_fail("--damping needs a damping ratio above 0 and below 1, not \"%s\"", text.c_str());
            opt.zeta = r;
            opt.q_shown = q_from_damping(r);
            damping_given = true;
        } else if (arg == "--octave") {
            opt.octave = whole_number("--octave", take_value(), 1, 96);
        } else if (arg == "--sample-rate") {
            const std::string text = take_value();
            opt.sample_rate = number("--sample-rate", text, "a number of samples per second above 0");
            if (!(opt.sample_rate > 0)) usage_fail("--sample-rate needs a number of samples per second above 0, not \"%s\"", text.c_str());
        } else if (arg == "--half-cycles") {
            const std::string text = take_value();
            char* stop = nullptr;
            errno = 0;
            const long n = std::strtol(text.c_str(), &stop, 10);
            if (text.empty() || *stop != '\0' || errno != 0 || n < 3 || n > 1000001 || n % 2 == 0) {
                usage_fail("--half-cycles needs an odd whole number from 3 up (3, 5, 7, ...), not \"%s\": an even"
                           " number leaves the shaker displaced at the end",
                           text.c_str());
            }
            opt.half_cycles = static_cast<int>(n);
        } else if (arg == "--duration") {
            const std::string text = take_value();
            opt.duration = number("--duration", text, "a duration in seconds above 0");
            if (!(opt.duration > 0)) usage_fail("--duration needs a duration in seconds above 0, not \"%s\"", text.c_str());
        } else if (arg == "--seed") {
            const std::string text = take_value();
            char* stop = nullptr;
            errno = 0;
            const unsigned long long s = std::strtoull(text.c_str(), &stop, 10);
            if (text.empty() || text[0] == '-' || *stop != '\0' || errno != 0) {
                usage_fail("--seed needs a whole number of 0 or more, not \"%s\"", text.c_str());
            }
            opt.seed = s;
        } else if (arg == "--max-displacement") {
            const std::string text = take_value();
            if (!parse_length(text, opt.max_displacement)) {
                usage_fail("--max-displacement needs a length above 0 in mm, m or in (25mm, 1in), not \"%s\"", text.c_str());
            }
        } else if (arg == "--max-velocity") {
            const std::string text = take_value();
            if (!parse_velocity(text, opt.max_velocity)) {
                usage_fail("--max-velocity needs a velocity above 0 in m/s, mm/s or in/s (1.5m/s, 60in/s), not \"%s\"",
                           text.c_str());
            }
        } else if (arg == "--max-acceleration") {
            const std::string text = take_value();
            if (!parse_acceleration(text, opt.max_acceleration)) {
                usage_fail("--max-acceleration needs an acceleration above 0 in G or m/s^2 (40G), not \"%s\"", text.c_str());
            }
        } else if (arg == "--minimize" || arg == "--minimise") {
            const std::string kind = take_value();
            if (kind == "displacement") {
                opt.minimise = minimise_kind::displacement;
            } else if (kind == "velocity") {
                opt.minimise = minimise_kind::velocity;
            } else if (kind == "acceleration") {
                opt.minimise = minimise_kind::acceleration;
            } else {
                usage_fail("%s needs displacement, velocity or acceleration, not \"%s\"", arg.c_str(), kind.c_str());
            }
        } else if (arg == "--band") {
            const std::string text = take_value();
            opt.band_db = number("--band", text, "a tolerance in dB from 0.1 to 6");
            if (!(opt.band_db >= 0.1 && opt.band_db <= 6)) usage_fail("--band needs a tolerance in dB from 0.1 to 6, not \"%s\"", text.c_str());
            band_given = true;
        } else if (arg == "--strict") {
            no_value();
            opt.strict = true;
        } else if (arg == "-o" || arg == "--output") {
            opt.out = take_value();
            if (opt.out.empty()) usage_fail("%s needs a file name", arg.c_str());
        } else if (arg == "--motion") {
            no_value();
            opt.motion = true;
        } else if (arg == "--plot") {
            opt.plot = take_value();
            if (opt.plot.empty()) usage_fail("--plot needs a file name");
        } else if (arg == "--srs") {
            opt.srs_out = take_value();
            if (opt.srs_out.empty()) usage_fail("--srs needs a file name");
        } else if (arg == "--threads") {
            opt.threads = whole_number("--threads", take_value(), 1, 256);
        } else {
            usage_fail("unknown option \"%s\"", arg.c_str());
        }
    }
    if (!have_file) usage_fail("no SRS file given: name the file of the SRS to synthesise");
    if (damping_given && q_given) usage_fail("--damping and --q exclude each other: give the damping once");
    if (opt.half_cycles > 0 && opt.duration > 0) {
        usage_fail("--half-cycles and --duration exclude each other: the half-cycles of the lowest wavelet set the duration");
    }
    if (band_given && opt.minimise == minimise_kind::none && !(opt.max_displacement > 0) && !(opt.max_velocity > 0) &&
        !(opt.max_acceleration > 0)) {
        usage_fail("--band is the tolerance kept under --minimize and the limits: give one of them too");
    }
    if (opt.motion && opt.out.empty()) usage_fail("--motion adds columns to the history file: give -o FILE too");
    if (opt.half_cycles == 0 && !(opt.duration > 0)) opt.half_cycles = default_half_cycles;
    return opt;
}

}  // namespace qv::shock
