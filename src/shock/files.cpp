#include "shock/files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace qv::shock {

namespace {

// 10000: the most points of an SRS file, as quorvane reads.
constexpr std::size_t max_points = 10000;

}  // namespace

bool read_srs_file(const std::string& path, std::vector<double>& f, std::vector<double>& a, std::string& error)
{
    f.clear();
    a.clear();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // A UTF-8 byte-order mark is skipped; UTF-16 text (every second byte 0)
    // is refused with its own message.
    int c = std::fgetc(file);
    bool readable = true;
    if (c == 0xFF || c == 0xFE) {
        const int next = std::fgetc(file);
        std::fclose(file);
        if ((c == 0xFF && next == 0xFE) || (c == 0xFE && next == 0xFF)) {
            error = path + ": UTF-16 text (saved as \"Unicode text\"): save it as plain text or UTF-8 text";
        } else {
            error = path + ": no pair of numbers at the start: the file must begin with the first frequency and acceleration";
        }
        return false;
    }
    if (c == 0xEF) {
        readable = std::fgetc(file) == 0xBB && std::fgetc(file) == 0xBF;
    } else if (c != EOF) {
        std::ungetc(c, file);
    }
    double fv = 0, av = 0;
    int got = 0;
    while (readable && (got = std::fscanf(file, "%lf %lf", &fv, &av)) >= 1) {
        if (got == 1 && f.empty()) {
            const int next = std::fgetc(file);
            if (next == ',') {
                std::fclose(file);
                error = path + ": the first point is cut short by a comma: the values must be separated by blanks or"
                               " tabs, and decimals written with a point";
                return false;
            }
        }
        const std::size_t point = f.size() + 1;
        if (!std::isfinite(fv) || !std::isfinite(av)) {
            std::fclose(file);
            error = path + ": point " + std::to_string(point) +
                    " reads as infinite or not a number (inf, nan, or a number beyond 1e308)";
            return false;
        }
        if (fv < 0 || av < 0) {
            std::fclose(file);
            error = path + ": point " + std::to_string(point) + " is negative: frequencies and accelerations are 0 or more";
            return false;
        }
        f.push_back(fv > 0 ? fv : 0.001);
        a.push_back(av);
        if (f.size() == max_points) break;
    }
    std::fclose(file);
    if (f.empty()) {
        error = path + ": no pair of numbers at the start: the file must begin with the first frequency and"
                       " acceleration (remove any header line)";
        return false;
    }
    return true;
}

std::string temp_name_beside(const std::string& final_name)
{
    // The time and a counter make the name; one that exists is skipped.
    static unsigned counter = 0;
    for (;;) {
        char suffix[40];
        const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::snprintf(suffix, sizeof suffix, ".part-%08llx", (now ^ (0x9E3779B9ULL * ++counter)) & 0xFFFFFFFFULL);
        const std::string name = final_name + suffix;
        std::error_code ec;
        if (!std::filesystem::exists(name, ec)) return name;
    }
}

bool write_pending(const std::string& final_name, const std::string& text, pending_file& pending, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(final_name, ec)) {
        error = final_name + ": " + std::strerror(EISDIR);
        return false;
    }
    pending.final_name = final_name;
    pending.temp_name = temp_name_beside(final_name);
    std::FILE* file = std::fopen(pending.temp_name.c_str(), "w");
    if (file == nullptr) {
        error = final_name + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 && !std::ferror(file);
    const int err = errno;
    if (std::fclose(file) != 0 || !ok) {
        std::filesystem::remove(pending.temp_name, ec);
        error = final_name + ": " + (err != 0 ? std::strerror(err) : "write error");
        return false;
    }
    return true;
}

bool commit_pending(std::vector<pending_file>& files, std::string& error)
{
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code ec;
        std::filesystem::rename(files[i].temp_name, files[i].final_name, ec);
        if (ec) {
            error = files[i].final_name + ": " + ec.message();
            std::vector<pending_file> rest(files.begin() + static_cast<std::ptrdiff_t>(i), files.end());
            discard_pending(rest);
            return false;
        }
    }
    return true;
}

void discard_pending(std::vector<pending_file>& files)
{
    for (const pending_file& p : files) {
        std::error_code ec;
        std::filesystem::remove(p.temp_name, ec);
    }
    files.clear();
}

}  // namespace qv::shock
