// The steps of the record reader, for its files: record_lex.cpp (values and
// rows), record_header.cpp (the lines up to the first row: the header, the
// columns and the separator), record_blocks.cpp (the blocks of rows, parsed
// side by side and booked in order), record_time.cpp (the sample rate from
// the time column) and record.cpp (the two entry points).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "srs/record.h"

namespace qv::srs::detail {

// What the first row sets for the whole table.
struct table_shape {
    std::size_t ncols = 0;  // values per row
    char sep = ',';         // ',' (with blanks) or ';' (with blanks, and decimal commas)
    bool timed = true;      // a time column first
};

// The rows of one block, parsed by themselves: columns of their own and the
// lines numbered from 1 at the block's start. Parsing stops at the first
// error, which is kept with its line.
struct block_rows {
    std::unique_ptr<double[]> values;  // column c of row r at r * ncols + c
    std::size_t size = 0;              // doubles in values
    std::size_t ncols = 0;
    std::size_t rows = 0;
    std::size_t bytes = 0;             // length of the block's text
    long lines = 0;
    std::vector<std::pair<std::size_t, long>> marks;  // (row, line) where a row's line does not follow
    bool failed = false;
    long fail_line = 0;
    std::string message;  // after "name:line: "

    bool fail(std::string text)
    {
        failed = true;
        fail_line = lines;
        message = std::move(text);
        return false;
    }
};

// Where the text [p, end) opens with a number directly followed by an odd
// separator and the start of another number ("0|1.5"): that separator; else
// nullptr.
const char* odd_separator_after_number(const char* p, const char* end);

// True when the line that begins at p opens with a number (followed by a
// blank, a comma, a semicolon or its end), so that it is a row, not a header.
bool opens_with_number(const char* p, const char* end);

// The name of the separator `sep`, as a message gives it.
const char* separator_word(char sep);

// Parses the whole lines [p, end) into out.
void parse_block(const table_shape& s, const char* p, const char* end, block_rows& out);

// The source of the blocks of whole lines: a text in memory, cut into slices,
// or a file, read into the buffer of the thread that asks.
class block_feed {
public:
    enum class status { block, done, failed };

    block_feed(std::string_view text, std::size_t block) : text_(text), block_(std::max<std::size_t>(block, 1)) {}
    block_feed(std::FILE* file, const std::string& path, std::size_t block)
        : file_(file), path_(&path), block_(std::max<std::size_t>(block, 1))
    {
    }

    bool finished() const { return finished_; }

    // The next block [begin, end), a slice of the text or in `buffer`; failed
    // with `error` set when the file cannot be read.
    status next(std::vector<char>& buffer, const char*& begin, const char*& end, std::string& error);

private:
    std::string_view text_;
    std::FILE* file_ = nullptr;
    const std::string* path_ = nullptr;
    std::size_t block_;
    std::size_t pos_ = 0;     // in the text
    std::vector<char> carry_;  // the file's incomplete line after the last block
    bool finished_ = false;
};

// The fields of the first row: their count and the separators between them.
struct row_fields {
    std::size_t count = 0;
    bool seen[3] = {false, false, false};  // the separator, a tab, blanks alone
};

// Reads the blocks of one table into a record, in order.
class table_reader {
public:
    table_reader(const std::string& name, const record_format& format, record& rec, std::string& error,
                 std::size_t size_hint)
        : name_(name), format_(format), rec_(rec), error_(error), size_hint_(size_hint)
    {
        rec_ = record{};
        shape_.timed = !(format_.sample_rate > 0);
    }

    // Takes every block of `in`; false (with the message) at the first error.
    bool take(block_feed& in);

    // Checks the sampling once every line is taken; true when the record is whole.
    bool finish();

private:
    bool take_head(block_feed& in, std::vector<char>& buffer, block_rows& rows);
    bool take_blocks(block_feed& in, std::vector<char> buffer, block_rows rows);
    bool head_line(const char* p, const char* end, const char*& row);
    bool first_row(const char* p, const char* end);
    bool count_fields(const char* p, const char* end, char sep, row_fields& f);
    std::vector<std::string> header_names(char sep, std::size_t count, char& header_sep) const;
    bool header_matches(const std::vector<std::string>& names, char header_sep, char sep, const row_fields& f);
    bool book(const block_rows& b, std::vector<double*>& to);
    void fill(const block_rows& b, const std::vector<double*>& to) const;
    long line_of_row(std::size_t row) const;
    bool time_base(std::size_t n);
    double median_step(std::size_t n) const;

    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    const std::string& name_;
    const record_format& format_;
    record& rec_;
    std::string& error_;
    std::size_t size_hint_;

    long line_no_ = 0;                      // lines taken
    bool started_ = false;                  // the first line that is not a comment has been seen
    std::string header_;                    // the header line, if any
    long header_line_ = 0;
    table_shape shape_;                     // ncols 0 until the first row
    std::size_t bytes_ = 0;                 // of the text taken in blocks
    column time_;                           // time column (s)
    double last_time_ = 0;                  // of the last row booked
    std::shared_mutex room_;                // shared by the copies, whole to move the columns
    std::vector<std::pair<std::size_t, long>> marks_;  // (row, line) where a row's line does not follow
};

}  // namespace qv::srs::detail
