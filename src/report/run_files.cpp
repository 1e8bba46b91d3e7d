// Each line is split by strtod: a row is exactly two numbers separated by
// blanks or tabs (a carriage return counts as a blank, for files copied
// through Windows). The line number goes into every message, in the
// "file:line: message" form that editors and compilers use.
#include "report/run_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "cli/cli.h"
#include "oscillator/oscillator.h"
#include "text/text.h"

namespace qv::report {

namespace {

// The next line of `file` without its line end; false at the end of the file.
bool next_line(std::FILE* file, std::string& text)
{
    text.clear();
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') text += static_cast<char>(c);
    // A last line without a newline still counts: "a\nb" gives "a", then "b", then false. A read
    // error also ends here as EOF, so the caller has to ask ferror afterwards.
    return c != EOF || !text.empty();
}

// The line as the message quotes it: at most 40 characters, blanks trimmed.
std::string excerpt(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    std::string shown = text.substr(begin, end - begin);
    // 37 characters and three dots make the 40.
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    return shown;
}

// Reads one number starting at `pos` (blanks first); false when none begins there.
bool take_number(const std::string& text, std::size_t& pos, double& value)
{
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos == text.size()) return false;
    const char* start = text.c_str() + pos;
    char* stop = nullptr;
    // strtod also takes "inf" and "nan"; read_columns refuses those later with a message of their
    // own.
    value = std::strtod(start, &stop);
    if (stop == start) return false;
    pos += static_cast<std::size_t>(stop - start);
    // A number has to end at a blank or at the end of the line, so "12Hz 3" is refused instead of
    // being read as 12.
    return pos == text.size() || is_blank(text[pos]);
}

}  // namespace

column_file read_columns(const std::filesystem::path& path, std::size_t min_rows)
{
    column_file table;
    table.name = path.string();
    const char* name = table.name.c_str();
    std::error_code ec;
    // On Linux fopen can open a directory for reading and only the reads fail, so a directory is
    // named here. With the error code a missing path does not throw but goes on to fopen, whose
    // errno gives the reason.
    if (std::filesystem::is_directory(path, ec)) cli::file_fail("%s: %s", name, std::strerror(EISDIR));
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) cli::file_fail("%s: %s", name, std::strerror(errno));

    std::string text;
    for (long line = 1; next_line(file, text); ++line) {
        std::size_t pos = 0;
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos == text.size()) continue;
        double f = 0, v = 0;
        if (!take_number(text, pos, f) || !take_number(text, pos, v)) {
            // The file is closed before file_fail, which ends the report and does not come back
            // here.
            std::fclose(file);
            cli::file_fail("%s:%ld: expected two numbers, frequency and value, not \"%s\"", name, line,
                        excerpt(text).c_str());
        }
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos != text.size()) {
            std::fclose(file);
            cli::file_fail("%s:%ld: expected two numbers, found more: \"%s\"", name, line, excerpt(text).c_str());
        }
        // The first fault found is the one reported. Finiteness comes first, so the later
        // comparisons never see a NaN. Frequencies must rise strictly, so a repeated one is
        // refused, while a value of exactly 0 passes.
        const char* fault = nullptr;
        if (!std::isfinite(f) || !std::isfinite(v)) {
            fault = "a value is infinite or not a number";
        } else if (!(f > 0)) {
            fault = "the frequency is not above 0";
        } else if (!table.x.empty() && !(f > table.x.back())) {
            fault = "the frequency is not above the one of the row before";
        } else if (v < 0) {
            fault = "the value is negative";
        }
        if (fault != nullptr) {
            std::fclose(file);
            cli::file_fail("%s:%ld: %s: \"%s\"", name, line, fault, excerpt(text).c_str());
        }
        table.x.push_back(f);
        table.y.push_back(v);
        table.line.push_back(line);
    }
    // The error flag belongs to the open stream and has to be read before fclose. Without it, a
    // file cut short by a read error would pass for a shorter table.
    const bool read_error = std::ferror(file) != 0;
    std::fclose(file);
    if (read_error) cli::file_fail("%s: read error", name);
    if (table.x.size() < min_rows) {
        cli::file_fail("%s: %zu rows, at least %zu needed: is it a file of a completed quorvane run?", name,
                    table.x.size(), min_rows);
    }
    return table;
}

namespace {

// Ends the report when row k of `file` is not within grid_tolerance of `expected`.
void check_row(const column_file& file, std::size_t k, double expected)
{
    // The tolerance is relative: at an expected 100 Hz a row may lie up to 0.1 Hz away.
    if (std::fabs(file.x[k] - expected) > grid_tolerance * expected) {
        cli::file_fail("%s:%ld: frequency %g Hz, but the twelfth-octave grid of the run has %.5g Hz here",
                    file.name.c_str(), file.line[k], file.x[k], expected);
    }
}

}  // namespace

std::vector<double> rebuild_grid(const column_file& psd)
{
    if (psd.x.empty()) cli::file_fail("%s: no rows", psd.name.c_str());
    std::vector<double> grid;
    grid.reserve(psd.x.size());
    grid.push_back(psd.x.front());
    for (std::size_t i = 1; i < psd.x.size(); ++i) {
        // Each point comes from the unrounded point before it, not from the printed row, so the
        // rounding of the rows does not add up along the grid. Only the rounding of the first
        // frequency is carried, as one constant factor: from 10 Hz the next points are about
        // 10.595 and 11.225 Hz.
        grid.push_back(grid.back() * grid_ratio);
        check_row(psd, i, grid.back());
    }
    return grid;
}

void check_grid(const column_file& file, const std::vector<double>& grid, std::size_t first)
{
    // `first` must not exceed the grid's size, or this unsigned difference wraps around.
    const std::size_t rows = grid.size() - first;
    // The counts are compared before any row is, so the loop below stays inside both vectors.
    if (file.x.size() != rows) {
        cli::file_fail("%s: %zu rows, but the grid of psd.out asks for %zu: are the files of one run?",
                    file.name.c_str(), file.x.size(), rows);
    }
    // Row k belongs to grid point first + k: with first = 1, as for srs.int, row 0 is held against
    // grid[1].
    for (std::size_t k = 0; k < rows; ++k) check_row(file, k, grid[first + k]);
}

std::filesystem::path find_vrs_file(const std::filesystem::path& dir, std::string& note)
{
    const std::filesystem::path three = dir / "three_sigma_vrs.out";
    const std::filesystem::path n = dir / "n_sigma_vrs.out";
    // One error code per file, and a failed time query is taken as absence. These overloads do not
    // throw, so a missing file is an ordinary case here.
    std::error_code ec3, ecn;
    const auto time3 = std::filesystem::last_write_time(three, ec3);
    const auto timen = std::filesystem::last_write_time(n, ecn);
    note.clear();
    if (ec3 && ecn) {
        cli::file_fail("%s: no VRS file: neither three_sigma_vrs.out nor n_sigma_vrs.out exists",
                    dir.empty() ? "." : dir.string().c_str());
    }
    // With a single file there was no choice to report, and `note` stays empty.
    if (ecn) return three;
    if (ec3) return n;
    // The comparison is strict, so equal times choose three_sigma_vrs.out, and the note is then
    // replaced below to say so.
    const bool n_newer = timen > time3;
    note = std::string("both VRS files exist; taking ") + (n_newer ? "n_sigma_vrs.out" : "three_sigma_vrs.out") +
           ", the newer";
    if (timen == time3) note = "both VRS files exist, written at the same time; taking three_sigma_vrs.out";
    return n_newer ? n : three;
}

}  // namespace qv::report
