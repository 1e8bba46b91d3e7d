// The natural frequencies come one from the other by the grid ratio, rounded
// at each step as quorvane rounds them when it lays its grid from the first
// frequency of an SRS file: an SRS written here and quorvane's "srs.int" share
// their frequencies.
#include "srs/output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "oscillator/oscillator.h"

namespace qv::srs {

double highest_natural_frequency(double fs) { return response::max_natural_frequency(fs) * (1 + rate_slack); }

double default_fmax(double fs) { return std::min(default_fmax_hz, highest_natural_frequency(fs)); }

double default_fmin(double fmax) { return std::min(default_fmin_hz, fmax / 16); }

double octave_ratio(int octave) { return octave == 12 ? grid_ratio : std::pow(2.0, 1.0 / octave); }

std::vector<double> natural_frequencies(double fmin, double fmax, int octave)
{
    const double ratio = octave_ratio(octave);
    const double top = fmax * (1 + 1e-9);
    std::vector<double> fn;
    for (double f = fmin; f <= top && fn.size() <= max_natural_frequencies; f *= ratio) fn.push_back(f);
    return fn;
}

std::string srs_rows(std::span<const double> fn, std::span<const response::peak_pair> peaks, peak_kind kind)
{
    std::string text;
    char row[128];
    for (std::size_t i = 0; i < fn.size() && i < peaks.size(); ++i) {
        const response::peak_pair& p = peaks[i];
        // The frequency in the fewest digits that give back its double.
        const auto [end, ec] = std::to_chars(row, row + 32, fn[i]);
        text.append(row, ec == std::errc() ? end : row);
        switch (kind) {
            case peak_kind::positive: std::snprintf(row, sizeof row, " %.7g\n", p.pos); break;
            case peak_kind::negative: std::snprintf(row, sizeof row, " %.7g\n", p.neg); break;
            case peak_kind::maximax: std::snprintf(row, sizeof row, " %.7g\n", p.maximax()); break;
            case peak_kind::all: std::snprintf(row, sizeof row, " %.7g %.7g %.7g\n", p.pos, p.neg, p.maximax()); break;
        }
        text += row;
    }
    return text;
}

std::string channel_file_name(const std::string& name, std::size_t index)
{
    std::string safe;
    for (char c : name) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
        if (safe.empty() && c == '.') continue;  // no hidden file, no "." or ".."
        safe += keep && static_cast<unsigned char>(c) < 0x80 ? c : '_';
    }
    if (safe.size() > 64) safe.resize(64);
    // Windows gives these names (with any extension) to devices.
    std::string stem = safe.substr(0, safe.find('.'));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                          "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
                                          "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* device : devices) {
        if (stem == device) safe = "_" + safe;
    }
    if (safe.empty()) safe = "channel_" + std::to_string(index);
    return safe + "_srs.txt";
}

std::string temp_name_beside(const std::string& final_name)
{
    std::random_device seed;
    std::error_code ec;
    std::string temp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[32];
        std::snprintf(tag, sizeof tag, ".part-%08x", static_cast<unsigned>(seed()));
        temp = final_name + tag;
        if (!std::filesystem::exists(temp, ec)) break;
    }
    return temp;
}

bool write_pending(const std::string& final_name, const std::string& text, pending_file& pending,
                   std::string& error)
{
    std::error_code ec;
    const std::string temp = temp_name_beside(final_name);
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) {
        error = final_name + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fflush(out) == 0 && !std::ferror(out) && ok;
    const int err = errno;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        error = final_name + ": " + (err != 0 ? std::strerror(err) : "write error");
        std::filesystem::remove(temp, ec);
        return false;
    }
    pending = {final_name, temp};
    return true;
}

bool commit_pending(std::vector<pending_file>& files, std::string& error)
{
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::error_code ec;
        std::filesystem::rename(files[k].temp_name, files[k].final_name, ec);
        if (ec) {
            error = files[k].final_name + ": " + ec.message();
            files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(k));
            discard_pending(files);
            return false;
        }
    }
    files.clear();
    return true;
}

void discard_pending(std::vector<pending_file>& files)
{
    for (const pending_file& f : files) {
        std::error_code ec;
        std::filesystem::remove(f.temp_name, ec);
    }
    files.clear();
}

}  // namespace qv::srs
