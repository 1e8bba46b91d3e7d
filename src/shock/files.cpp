/*
 * Reads number pairs from a text file into two parallel vectors of equal length. The opening bytes
 * are settled first, since they decide whether the number loop runs at all; the loop then checks
 * each pair before storing it. Each failure return fills `error`, and success leaves it untouched.
 * After a failure at a later point the vectors still hold the points before it.
 */
#include "shock/files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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
    // Tested before opening, because on Linux fopen can open a directory for reading and only the
    // reads then fail, which would end in the message about missing numbers.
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
        // An incomplete mark leaves `readable` false, so the loop is skipped and the empty table
        // is reported below.
        readable = std::fgetc(file) == 0xBB && std::fgetc(file) == 0xBF;
    } else if (c != EOF) {
        // The byte may be the first digit, so it goes back for fscanf.
        std::ungetc(c, file);
    }
    double fv = 0, av = 0;
    int got = 0;
    // `av` outlives each pass: "10 5 20" gives (10, 5) and (20, 5), and a lone "10" gives (10, 0).
    while (readable && (got = std::fscanf(file, "%lf %lf", &fv, &av)) >= 1) {
        // "10,5" stops fscanf at the comma with one value read.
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
        // Whatever follows the last allowed point is ignored without an error.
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

}  // namespace qv::shock
