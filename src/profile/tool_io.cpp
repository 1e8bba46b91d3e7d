#include "profile/tool_io.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "oscillator/oscillator.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace qv::profile {

namespace {

constexpr const char* usage_text =
    "Usage: quorvane-profile [options] SRS-FILE\n"
    "Finds the breakpoint profile of least overall GRMS whose random test, run\n"
    "for T seconds, makes the largest response of every oscillator of the\n"
    "twelfth-octave grid reach the SRS with probability P at least. Prints the\n"
    "profile, the certified lower bound on the GRMS of any PSD that does so and\n"
    "the predicted probabilities; writes the profile to psd_profile.out.\n"
    "SRS-FILE: the SRS file that quorvane reads, or the srs.int of a run.\n"
    "\n"
    "Options:\n"
    "  --duration T       duration of the test in seconds (required)\n"
    "  --reach P          probability of reaching the SRS, above 0 and below 1\n"
    "                     (default 0.5: the median test)\n"
    "  --q Q              amplification factor of the SRS (default 10)\n"
    "  --damping R        damping ratio R = 1/(2 Q) instead, above 0 and below 1\n"
    "  --breakpoints K    at most K breakpoints, 2 to 20 (default 6)\n"
    "  --max-slope S      steepest segment in dB/oct, 1 to 100 (default 24)\n"
    "  --band FMIN FMAX   the profile's band in Hz, within the SRS's (default:\n"
    "                     the grid's)\n"
    "  -o FILE            write the profile to FILE (default psd_profile.out)\n"
    "  --plot FILE.svg    also plot the profile and the predicted peaks\n"
    "  --threads N        search from N starts at once, 1 to 256 (default: one per\n"
    "                     processor); the result does not depend on it\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 a file missing, malformed or not writable,\n"
    "2 a usage error.\n";

void vmessage(const char* format, std::va_list args) QV_VPRINTF_LIKE;
void vmessage(const char* format, std::va_list args)
{
    std::fflush(stdout);
    std::fputs("quorvane-profile: ", stderr);
    std::vfprintf(stderr, format, args);
}

// The whole of `text` as a finite number, or a usage error naming `option`.
double number(const char* option, const char* text)
{
    char* stop = nullptr;
    const double value = std::strtod(text, &stop);
    if (*text == '\0' || *stop != '\0' || !std::isfinite(value)) {
        usage_fail("%s needs a number, not \"%s\"", option, text);
    }
    return value;
}

long whole_number(const char* option, const char* text, long lo, long hi)
{
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(text, &stop, 10);
    if (*text == '\0' || *stop != '\0' || errno != 0 || value < lo || value > hi) {
        usage_fail("%s needs a whole number from %ld to %ld, not \"%s\"", option, lo, hi, text);
    }
    return value;
}

}  // namespace

void usage_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    std::fputs("\nTry 'quorvane-profile --help' for more information.\n", stderr);
    std::exit(2);
}

void tool_fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}

tool_options parse_command_line(int argc, char** argv)
{
    tool_options opt;
    bool have_file = false, only_file = false, q_given = false, damping_given = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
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
        const auto value = [&]() -> const char* {
            if (k + 1 >= argc) usage_fail("%s needs a value", arg.c_str());
            return argv[++k];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("quorvane-profile %s\n", QUORVANE_VERSION);
            std::exit(0);
        } else if (arg == "--duration") {
            opt.duration = number("--duration", value());
            if (!(opt.duration > 0)) usage_fail("--duration needs a number of seconds above 0, not \"%s\"", argv[k]);
        } else if (arg == "--reach") {
            opt.reach = number("--reach", value());
            if (!(opt.reach > 0 && opt.reach < 1)) {
                usage_fail("--reach needs a probability above 0 and below 1, not \"%s\"", argv[k]);
            }
        } else if (arg == "--q") {
            const double q = number("--q", value());
            if (!(q > 0.5) || !q_usable(q)) usage_fail("--q needs a number above 0.5, not \"%s\"", argv[k]);
            opt.dam = damping_from_q(q);
            q_given = true;
        } else if (arg == "--damping") {
            opt.dam = number("--damping", value());
            if (!(opt.dam > 0 && opt.dam < 1)) usage_fail("--damping needs a ratio above 0 and below 1, not \"%s\"", argv[k]);
            damping_given = true;
        } else if (arg == "--breakpoints") {
            opt.breakpoints = static_cast<int>(whole_number("--breakpoints", value(), 2, 20));
        } else if (arg == "--max-slope") {
            opt.max_slope = number("--max-slope", value());
            if (!(opt.max_slope >= 1 && opt.max_slope <= 100)) {
                usage_fail("--max-slope needs a number of dB/oct from 1 to 100, not \"%s\"", argv[k]);
            }
        } else if (arg == "--band") {
            opt.band_min = number("--band", value());
            opt.band_max = number("--band", value());
            if (!(opt.band_min > 0 && opt.band_max > opt.band_min)) {
                usage_fail("--band needs two frequencies in Hz, 0 < FMIN < FMAX, not %s %s", argv[k - 1], argv[k]);
            }
        } else if (arg == "--threads") {
            opt.threads = static_cast<int>(whole_number("--threads", value(), 1, 256));
        } else if (arg == "-o") {
            opt.output = value();
            if (opt.output.empty()) usage_fail("-o needs a file name");
        } else if (arg == "--plot") {
            opt.plot = value();
            if (opt.plot.empty()) usage_fail("--plot needs a file name");
        } else {
            usage_fail("unknown option \"%s\"", arg.c_str());
        }
    }
    if (q_given && damping_given) usage_fail("--damping and --q exclude each other: give the damping once");
    if (!have_file) usage_fail("no SRS file given");
    if (!(opt.duration > 0)) usage_fail("--duration T is required: the duration of the test in seconds");
    return opt;
}

srs_table read_srs(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) tool_fail("%s: %s", path.c_str(), std::strerror(EISDIR));
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) tool_fail("%s: %s", path.c_str(), std::strerror(errno));
    std::string text;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) text.append(block, got);
    std::fclose(in);
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    srs_table t;
    long line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(at, end - at);
        at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++line;
        if (row.find_first_not_of(" \t") == std::string::npos) continue;
        const char* p = row.c_str();
        char* stop = nullptr;
        const double f = std::strtod(p, &stop);
        const bool first_ok = stop != p;
        p = stop;
        const double a = std::strtod(p, &stop);
        const bool second_ok = stop != p;
        if (!first_ok || !second_ok || std::string(stop).find_first_not_of(" \t") != std::string::npos) {
            tool_fail("%s:%ld: a line must be two numbers, frequency (Hz) and acceleration (G)", path.c_str(), line);
        }
        if (!std::isfinite(f) || !std::isfinite(a)) tool_fail("%s:%ld: a value is not a finite number", path.c_str(), line);
        if (!(f > 0)) tool_fail("%s:%ld: the frequency %g Hz is not above 0", path.c_str(), line, f);
        if (!(a > 0)) tool_fail("%s:%ld: the acceleration %g G is not above 0", path.c_str(), line, a);
        if (!t.freq.empty() && !(f > t.freq.back())) {
            tool_fail("%s:%ld: the frequency %g Hz is not above the one before, %g Hz", path.c_str(), line, f, t.freq.back());
        }
        t.freq.push_back(f);
        t.accel.push_back(a);
    }
    if (t.freq.size() < 2) tool_fail("%s: %zu points; an SRS needs two at least", path.c_str(), t.freq.size());
    return t;
}

void check_targets(const std::vector<std::string>& paths, const std::string& srs_file)
{
    for (const std::string& p : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) tool_fail("%s: %s", p.c_str(), std::strerror(EISDIR));
        const std::filesystem::path folder = std::filesystem::path(p).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            tool_fail("%s: %s", p.c_str(), std::strerror(ENOENT));
        }
        if (same_file(p.c_str(), srs_file.c_str())) tool_fail("%s: is the SRS file; give another output name", p.c_str());
    }
    for (std::size_t a = 0; a < paths.size(); ++a) {
        for (std::size_t b = a + 1; b < paths.size(); ++b) {
            if (paths[a] == paths[b]) usage_fail("%s is named for two outputs", paths[a].c_str());
        }
    }
}

void write_all(const std::vector<pending_file>& files)
{
    std::vector<std::string> written;
    const auto undo = [&](const std::string& path, int err) {
        std::error_code ignored;
        for (const std::string& w : written) std::filesystem::remove(w, ignored);
        tool_fail("%s: %s; nothing written", path.c_str(), std::strerror(err != 0 ? err : EIO));
    };
    for (const pending_file& f : files) {
        if (f.prewritten) written.push_back(f.path + ".part");
    }
    for (const pending_file& f : files) {
        if (f.prewritten) continue;
        const std::string temporary = f.path + ".part";
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        if (out == nullptr) undo(f.path, errno);
        written.push_back(temporary);
        errno = 0;
        bool ok = std::fwrite(f.text.data(), 1, f.text.size(), out) == f.text.size();
        ok = std::fflush(out) == 0 && !std::ferror(out) && ok;
        const int err = errno;
        ok = std::fclose(out) == 0 && ok;
        if (!ok) undo(f.path, err);
    }
    for (const pending_file& f : files) {
        std::error_code ec;
        std::filesystem::rename(f.path + ".part", f.path, ec);
        if (ec) undo(f.path, ec.value());
    }
}

}  // namespace qv::profile
