// Fuzz target over quorvane-report's reading of a run's files. The input holds
// the three files, parted by lines that read "--": psd.out, the VRS file and
// srs.int (a file the input leaves out is empty). They are read as the report
// reads them: psd.out (at least 2 rows), the twelfth-octave grid rebuilt from
// it, the VRS file (at least 2 rows) on grid points 0 to last, srs.int (at
// least 1 row) on grid points 1 to last. The reading must end in one of its
// two ways:
//
//   taken:   every row two finite numbers, the frequency above 0 and above the
//            row before, the value 0 or more, on a line the text has; a grid
//            of finite, ascending frequencies that each file's rows meet;
//   refused: one line of message, printable, that begins with the file's name
//            and, where it gives a line number, names a line of that file.
//
// A broken property aborts, which the fuzzer reports like a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/run_files.h"

namespace {

[[noreturn]] void broken(const char* property, const std::string& detail)
{
    std::fprintf(stderr, "\nfuzz target: %s\n%s\n", property, detail.c_str());
    std::abort();
}

void require(bool holds, const char* property, const std::string& detail = "")
{
    if (!holds) broken(property, detail);
}

// The lines of `text` as the reader counts them: one per line end, and one
// for text after the last line end.
long lines_of(std::string_view text)
{
    long lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

void check_taken(const qv::report::column_file& table, const std::string& name, std::string_view text,
                 std::size_t min_rows)
{
    require(table.name == name, "a table does not carry its file's name", table.name);
    require(table.x.size() == table.y.size() && table.x.size() == table.line.size(),
            "a table's columns differ in length", name);
    require(table.x.size() >= min_rows, "a table was taken with too few rows", name);
    const long lines = lines_of(text);
    for (std::size_t k = 0; k < table.x.size(); ++k) {
        const std::string row = name + ":" + std::to_string(table.line[k]);
        require(std::isfinite(table.x[k]) && std::isfinite(table.y[k]), "a row holds a value that is not finite", row);
        require(table.x[k] > 0 && table.y[k] >= 0, "a row holds a frequency not above 0 or a negative value", row);
        require(k == 0 || table.x[k] > table.x[k - 1], "the frequencies do not ascend", row);
        require(table.line[k] >= 1 && table.line[k] <= lines && (k == 0 || table.line[k] > table.line[k - 1]),
                "a row carries a line the text does not have", row);
    }
}

// The message of a refusal: one printable line, "name:" first, and a line
// number after it, if any, within the file's lines.
void check_refused(const std::string& error, const std::string& name, std::string_view text)
{
    require(error.rfind(name + ":", 0) == 0, "the message does not begin with the file's name", error);
    for (char c : error) {
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "the message is not one printable line", error);
    }
    const std::string rest = error.substr(name.size() + 1);
    if (!rest.empty() && rest[0] >= '1' && rest[0] <= '9') {
        const long line = std::strtol(rest.c_str(), nullptr, 10);
        require(line >= 1 && line <= lines_of(text), "the message names a line the text does not have", error);
    }
}

// The grid as rebuilt: finite, ascending, and every row of psd.out on it.
void check_grid(const std::vector<double>& grid, const qv::report::column_file& psd)
{
    require(grid.size() == psd.x.size(), "the grid has not one point per row of psd.out");
    for (std::size_t k = 0; k < grid.size(); ++k) {
        require(std::isfinite(grid[k]) && grid[k] > 0, "a grid point is not a finite frequency above 0",
                std::to_string(grid[k]));
        require(k == 0 || grid[k] > grid[k - 1], "the grid does not ascend", std::to_string(grid[k]));
        require(std::fabs(psd.x[k] - grid[k]) <= qv::report::grid_tolerance * grid[k],
                "a row of psd.out strays from the grid", std::to_string(psd.x[k]));
    }
}

// One file read and checked: false when it was refused.
bool read_one(std::string_view text, const std::string& name, std::size_t min_rows, qv::report::column_file& table)
{
    std::string error;
    if (!qv::report::parse_columns(text, name, min_rows, table, error)) {
        check_refused(error, name, text);
        return false;
    }
    require(error.empty(), "a table was taken with a message", error);
    check_taken(table, name, text, min_rows);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using qv::report::column_file;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        const std::size_t cut = rest.find("\n--\n");
        part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 4);
    }
    const std::string_view psd_text = parts[0], vrs_text = parts[1], srs_text = parts[2];

    column_file psd, vrs, srs;
    if (!read_one(psd_text, "psd.out", 2, psd)) return 0;
    std::vector<double> grid;
    std::string error;
    if (!qv::report::find_grid(psd, grid, error)) {
        check_refused(error, "psd.out", psd_text);
        return 0;
    }
    check_grid(grid, psd);

    if (!read_one(vrs_text, "three_sigma_vrs.out", 2, vrs)) return 0;
    if (!qv::report::fits_grid(vrs, grid, 0, error)) {
        check_refused(error, "three_sigma_vrs.out", vrs_text);
        return 0;
    }
    if (!read_one(srs_text, "srs.int", 1, srs)) return 0;
    if (!qv::report::fits_grid(srs, grid, 1, error)) {
        check_refused(error, "srs.int", srs_text);
        return 0;
    }
    require(vrs.x.size() == grid.size() && srs.x.size() + 1 == grid.size(),
            "the files were taken with rows for other grid points");
    return 0;
}
