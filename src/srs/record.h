// A measured acceleration record as quorvane-srs reads it: a text table of a
// time column (s) and one or more acceleration columns, or, with a sample rate
// given, one column of accelerations alone.
//
//   - separator: blanks or tabs, or a comma (blanks around it allowed); in a
//     file whose first row holds a semicolon, blanks or tabs, or a semicolon,
//     and the decimal mark is the comma ("0,0125;1,5"), as spreadsheets write
//     it where the comma is the decimal mark;
//   - an optional header line (the first line that is not a comment, when its
//     first field is not a number) names the columns: by semicolons where the
//     rows are separated by them, else by commas when it holds one outside
//     double quotes (a name may then hold blanks, and in quotes, commas), else
//     by blanks where they name every column, else by tabs (a name may then
//     hold blanks), else by blanks; double quotes around a name are dropped;
//   - lines whose first non-blank character is '#' are comments, blank lines
//     are skipped, a carriage return before the line end is a blank (CRLF);
//   - every value a finite number up to max_magnitude; every row as many
//     values as the first.
//
// Sampling must be uniform. Text exports round the time column, so the steps
// between rows scatter around the true step; the nominal step is the median of
// the steps, and a step that departs from it by more than jitter_tolerance is
// refused (a dropout, a repeated block, a change of rate). The sample rate is
// then the number of steps over the span of the time column, which rounding
// of the individual times does not bias.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parallel/pool.h"

namespace qv::srs {

// 0.10: the largest departure of one time step from the median step that is
// taken for jitter. Sample clocks drift by parts per million; what scatters
// the steps of a text file is the rounding of its time column, by up to one
// unit of its last printed digit per step. 10 % accepts times printed to a
// tenth of the step or finer (51.2 kHz with microseconds: 5 %), while one
// missing sample (a step of twice the nominal: 100 %), a repeated time
// (-100 %) or a rate that halves or doubles (50 % or more) is refused by a
// wide margin.
inline constexpr double jitter_tolerance = 0.10;

// 1e250: the largest magnitude of a value of the table. The response of an
// oscillator is the record times a gain far below 1e50 (Q times the cycles of
// the record, for the undamped one), so it stays within the range of a double
// (1.8e308); beyond that the peaks would not be numbers.
inline constexpr double max_magnitude = 1e250;

// An allocator whose elements are made without a value (a double is left as
// the memory holds it, not zeroed): a column's room is taken at once and
// filled by several threads, each the first to touch its part of the pages.
template <class T>
struct fill_later_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = fill_later_allocator<U>;
    };
    fill_later_allocator() = default;
    template <class U>
    fill_later_allocator(const fill_later_allocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The values of one column of the table.
using column = std::vector<double, fill_later_allocator<double>>;

struct record {
    std::vector<std::string> names;  // one per channel; empty strings without a header
    std::vector<column> channels;    // accelerations, one column per channel
    double fs = 0;                   // sample rate (Hz)
    double t0 = 0;                   // time of the first sample (s); 0 without a time column
    long step_line = 0;              // line of the second row, where the first time step ends; 0 without a time column
};

// How to read the table: with sample_rate above 0 the file holds one column
// of accelerations sampled at that rate (Hz), else a time column first. The
// blocks after the first row are parsed side by side on the threads of
// `pool` (none: the calling thread alone; the same record and the same
// messages for any pool).
struct record_format {
    double sample_rate = 0;
    parallel::pool* pool = nullptr;
};

// 1 MiB: the size of the blocks in which a file is read and a text parsed.
// Each thread parses a block at a time; a block and its values (8 bytes for
// each 4 to 12 characters of text) stay in the cache of the core that reads
// them, and the blocks of a file of a few MB already spread over the threads.
inline constexpr std::size_t read_block = std::size_t{1} << 20;

// Parses `text`, the whole content of the file `name` (used in the messages
// only), in blocks of `block` bytes. True with `rec` filled; false with
// `error` set to a message of the form "name:line: what is wrong and how to
// mend it" (or "name: ..." where no line is to blame).
bool parse_record(std::string_view text, const std::string& name, const record_format& format, record& rec,
                  std::string& error, std::size_t block = read_block);

// Reads the file `path` in blocks of `block` bytes (a line longer than a block
// is taken whole) and parses it as parse_record does; a file that cannot be
// opened or read gives its name and the system's reason.
bool read_record(const std::string& path, const record_format& format, record& rec, std::string& error,
                 std::size_t block = read_block);

}  // namespace qv::srs
