// Each line is split by strtod: a row is exactly two numbers separated by
// blanks or tabs (a carriage return counts as a blank, for files copied
// through Windows). The line number goes into every message, in the
// "file:line: message" form that editors and compilers use.
#include "report/run_files.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "cli/cli.h"
#include "octave_grid/octave_grid.h"
#include "text/format.h"
#include "text/text.h"
#include "whole_file/whole_file.h"

namespace qv::report {

namespace {

// The line as the message quotes it: at most 40 characters, blanks trimmed,
// control bytes shown as '?' so that the message stays one printable line.
std::string excerpt(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    std::string shown = text.substr(begin, end - begin);
    // A text of 41 characters becomes its first 37 and three dots, 40 in all.
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    for (char& c : shown) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

// Reads one number starting at `pos` (blanks first); false when none begins there.
bool take_number(const std::string& text, std::size_t& pos, double& value)
{
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos == text.size()) return false;
    const char* start = text.c_str() + pos;
    char* stop = nullptr;
    value = std::strtod(start, &stop);
    if (stop == start) return false;
    pos += static_cast<std::size_t>(stop - start);
    // The number must end at a blank or at the end of the line, so "1.5abc" is refused although
    // strtod reads 1.5 from it.
    return pos == text.size() || is_blank(text[pos]);
}

}  // namespace

// Stops at the first bad line with its message in error; table then still holds the rows accepted
// before it.
bool parse_columns(std::string_view content, const std::string& name, std::size_t min_rows, column_file& table,
                   std::string& error)
{
    table = column_file{name, {}, {}, {}};
    const char* shown = name.c_str();
    std::string text;
    long line = 1;
    // The line count advances in the loop header, so lines skipped by continue are counted too. A
    // final newline puts at equal to the size and adds no empty line.
    for (std::size_t at = 0; at < content.size(); ++line) {
        std::size_t end = content.find('\n', at);
        if (end == std::string_view::npos) end = content.size();
        // strtod needs a terminated string, which a view into content is not, hence the copy; text
        // keeps its storage from line to line.
        text.assign(content.substr(at, end - at));
        at = end + 1;
        std::size_t pos = 0;
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos == text.size()) continue;
        double f = 0, v = 0;
        if (!take_number(text, pos, f) || !take_number(text, pos, v)) {
            error = format_message("%s:%ld: expected two numbers, frequency and value, not \"%s\"", shown, line,
                                   excerpt(text).c_str());
            return false;
        }
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos != text.size()) {
            error = format_message("%s:%ld: expected two numbers, found more: \"%s\"", shown, line,
                                   excerpt(text).c_str());
            return false;
        }
        const char* fault = nullptr;
        // strtod accepts "inf" and "nan" and returns infinity on overflow, so this test comes
        // first and the comparisons below see only finite numbers.
        if (!std::isfinite(f) || !std::isfinite(v)) {
            fault = "a value is infinite or not a number";
        } else if (!(f > 0)) {
            // Strictly ascending: a repeated frequency is refused as well. The first row has no
            // predecessor, and back() must not be called on an empty vector.
            fault = "the frequency is not above 0";
        } else if (!table.x.empty() && !(f > table.x.back())) {
            fault = "the frequency is not above the one of the row before";
        } else if (v < 0) {
            fault = "the value is negative";
        }
        if (fault != nullptr) {
            error = format_message("%s:%ld: %s: \"%s\"", shown, line, fault, excerpt(text).c_str());
            return false;
        }
        // The three vectors grow together, so one index names the same row in each; line is kept
        // because blank lines make row and line numbers differ.
        table.x.push_back(f);
        table.y.push_back(v);
        table.line.push_back(line);
    }
    if (table.x.size() < min_rows) {
        error = format_message("%s: %zu rows, at least %zu needed: is it a file of a completed quorvane run?", shown,
                               table.x.size(), min_rows);
        return false;
    }
    return true;
}

column_file read_columns(const std::filesystem::path& path, std::size_t min_rows)
{
    const std::string name = path.string();
    std::error_code ec;
    // On Linux fopen opens a directory for reading and only the read fails, so directories are
    // caught here. No failed call has set errno, hence the explicit EISDIR.
    if (std::filesystem::is_directory(path, ec)) cli::file_fail("%s: %s", name.c_str(), std::strerror(EISDIR));
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) cli::file_fail("%s: %s", name.c_str(), std::strerror(errno));
    std::string content;
    const bool read_error = !read_all(file, content);
    // Closed before the result is looked at, so that the file is released on the error path too.
    std::fclose(file);
    if (read_error) cli::file_fail("%s: read error", name.c_str());

    column_file table;
    std::string error;
    if (!parse_columns(content, name, min_rows, table, error)) cli::file_fail("%s", error.c_str());
    return table;
}

namespace {

// False with the message when row k of `file` is not within grid_tolerance of `expected`.
bool row_on_grid(const column_file& file, std::size_t k, double expected, std::string& error)
{
    // The tolerance is relative: at an expected 100 Hz the row may be 0.1 Hz off, so 100.05 passes
    // and 100.2 does not.
    if (std::fabs(file.x[k] - expected) > grid_tolerance * expected) {
        error = format_message("%s:%ld: frequency %g Hz, but the twelfth-octave grid of the run has %.5g Hz here",
                               file.name.c_str(), file.line[k], file.x[k], expected);
        return false;
    }
    return true;
}

}  // namespace

// Only the first frequency shapes the grid; the later rows are checked against it. From a first
// row of 10 Hz, the row at index 12 must lie near 20 Hz, one octave up.
bool find_grid(const column_file& psd, std::vector<double>& grid, std::string& error)
{
    grid.clear();
    if (psd.x.empty()) {
        error = format_message("%s: no rows", psd.name.c_str());
        return false;
    }
    // The run's grid from its first frequency, laid as the dialogue lays it.
    grid = grid::octave_points(psd.x.front(), 12, psd.x.size());
    // Row 0 is where the grid starts, so the comparison begins at row 1.
    for (std::size_t i = 1; i < psd.x.size(); ++i) {
        // An infinite grid point would take any finite row as within tolerance.
        if (!std::isfinite(grid[i])) {
            error = format_message("%s:%ld: frequency %g Hz, but the twelfth-octave grid of the run goes past the "
                                   "largest double here",
                                   psd.name.c_str(), psd.line[i], psd.x[i]);
            return false;
        }
        if (!row_on_grid(psd, i, grid[i], error)) return false;
    }
    return true;
}

std::vector<double> rebuild_grid(const column_file& psd)
{
    std::vector<double> grid;
    std::string error;
    if (!find_grid(psd, grid, error)) cli::file_fail("%s", error.c_str());
    return grid;
}

bool fits_grid(const column_file& file, const std::vector<double>& grid, std::size_t first, std::string& error)
{
    // first must not exceed grid.size(), or the unsigned difference wraps. A file that starts at
    // grid point 1 of a 61-point grid needs 60 rows, its row 0 being compared with grid[1].
    const std::size_t rows = grid.size() - first;
    // Equal counts also keep both indices of the loop below in range.
    if (file.x.size() != rows) {
        error = format_message("%s: %zu rows, but the grid of psd.out asks for %zu: are the files of one run?",
                               file.name.c_str(), file.x.size(), rows);
        return false;
    }
    for (std::size_t k = 0; k < rows; ++k) {
        if (!row_on_grid(file, k, grid[first + k], error)) return false;
    }
    return true;
}

void check_grid(const column_file& file, const std::vector<double>& grid, std::size_t first)
{
    std::string error;
    if (!fits_grid(file, grid, first, error)) cli::file_fail("%s", error.c_str());
}

std::filesystem::path find_vrs_file(const std::filesystem::path& dir, std::string& note)
{
    const std::filesystem::path three = dir / "three_sigma_vrs.out";
    const std::filesystem::path n = dir / "n_sigma_vrs.out";
    std::error_code ec3, ecn;
    // These overloads report through the error code instead of throwing; a file whose time cannot
    // be read counts as absent. Separate codes tell which of the two it is.
    const auto time3 = std::filesystem::last_write_time(three, ec3);
    const auto timen = std::filesystem::last_write_time(n, ecn);
    note.clear();
    if (ec3 && ecn) {
        cli::file_fail("%s: no VRS file: neither three_sigma_vrs.out nor n_sigma_vrs.out exists",
                    dir.empty() ? "." : dir.string().c_str());
    }
    // From here at least one file is there. The times are compared only after both returns, when
    // both are valid; note stays empty if there was no choice to make.
    if (ecn) return three;
    if (ec3) return n;
    // The strict comparison gives equal times to three_sigma_vrs.out, and the note is then
    // replaced below because neither file is the newer.
    const bool n_newer = timen > time3;
    note = std::string("both VRS files exist; taking ") + (n_newer ? "n_sigma_vrs.out" : "three_sigma_vrs.out") +
           ", the newer";
    if (timen == time3) note = "both VRS files exist, written at the same time; taking three_sigma_vrs.out";
    return n_newer ? n : three;
}

}  // namespace qv::report
