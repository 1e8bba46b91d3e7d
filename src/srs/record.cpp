// The table is taken in blocks of whole lines (slices of the text, or a file
// read in blocks of read_block bytes, each block's last, incomplete line
// carried into the next), so that a file of any size needs memory for its
// values only (and a block per thread).
//
// The lines up to the first row are taken one at a time: the header, and the
// first row, which sets the columns and the separator. After it, each block is
// parsed by itself into columns of its own, numbering its lines from 1; the
// blocks are then taken in order, where their line numbers become the
// file's. With several threads each takes the next block from the file, parses
// it, and books it when the blocks before it are in: its place in the columns,
// the time across its start, its line numbers. The booking runs one block at a
// time; the copy of the values into their place runs side by side, as the
// parsing does (it is the first touch of the columns' pages, which the system
// zeroes). The first error in line order is the one reported, so the record
// and the messages are the same for any count of threads and any block size.
//
// A value is what std::from_chars reads (with an optional leading '+'), and
// what follows it must be a blank, the separator or the line end. The common
// value is read by fast_float, which takes the same numbers to the same
// correctly rounded bits, in about four fifths of the time; std::from_chars
// reads the rest again and tells what is wrong with them. In a file
// whose first row holds a semicolon the separator is the semicolon and the
// decimal mark the comma; a value is then read from a copy with its comma
// made a point.
//
// A row's line number is not stored: the table keeps the row index and line
// number of each row whose line does not follow the row before's (after a
// comment or a blank line), and a message finds the line of any row from them.
#include "srs/record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include <fast_float/fast_float.h>

#include "console.h"
#include "text/format.h"
#include "text/text.h"

namespace qv::srs {

namespace {

// Where a value ends: a blank, the separator between values (',' or ';') or the line end.
bool ends_value(char c, char sep) { return is_blank(c) || c == sep || c == '\n'; }

// A character that separates the values of some exports but none of the
// tables read here; the ones that belong to numbers, times or names ('.', '+',
// '-', ':', '\'', '_', quotes and brackets) are left out, so that the message
// that names it does not mislead.
bool odd_separator(char c) { return c != '\0' && std::strchr("|/\\!&~^*=@$%?`", c) != nullptr; }

// Where the text [p, end) opens with a number directly followed by an odd
// separator and the start of another number ("0|1.5"): that separator; else
// nullptr.
const char* odd_separator_after_number(const char* p, const char* end)
{
    double v;
    const char* q = p != end && *p == '+' ? p + 1 : p;
    const auto [stop, ec] = std::from_chars(q, end, v);
    if (ec == std::errc::invalid_argument || end - stop < 2 || !odd_separator(*stop)) return nullptr;
    const char c = stop[1];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ? stop : nullptr;
}

// Outcome of reading one value.
enum class value_kind { number, not_a_number, decimal_point, not_finite, too_large };

// The value of the text [b, e) that std::from_chars read with `ec`: a value
// beyond the range of a double one way or the other is told apart by strtod
// (it gives HUGE_VAL for an overflow, and 0 or a subnormal number for an
// underflow: the acceleration is then 0 to within 1e-308).
value_kind classify(const char* b, const char* e, std::errc ec, double& v)
{
    if (ec == std::errc::result_out_of_range) {
        const std::string text(b, e);
        v = std::strtod(text.c_str(), nullptr);
        return std::fabs(v) >= 1 ? value_kind::not_finite : value_kind::number;
    }
    if (std::fabs(v) <= max_magnitude) return value_kind::number;
    return std::isfinite(v) ? value_kind::too_large : value_kind::not_finite;
}

// Reads the value with a decimal comma that begins at q within [q, end) (no
// sign '+' before it): `next` is set past it. A point in it is refused apart,
// as it may group thousands ("1.234,5").
value_kind read_decimal_comma(const char* q, const char* end, double& v, const char*& next)
{
    const char* e = q;
    while (e != end && !ends_value(*e, ';')) ++e;
    const auto len = static_cast<std::size_t>(e - q);
    char small[64];
    std::string large;
    char* b = small;
    if (len > sizeof small) {
        large.assign(q, e);
        b = large.data();
    } else {
        std::memcpy(small, q, len);
    }
    bool point = false;
    for (std::size_t i = 0; i < len; ++i) {
        if (b[i] == '.') point = true;
        if (b[i] == ',') b[i] = '.';
    }
    const auto [stop, ec] = std::from_chars(b, b + len, v);
    if (ec == std::errc::invalid_argument || stop != b + len) return value_kind::not_a_number;
    if (point) return value_kind::decimal_point;
    next = e;
    return classify(b, stop, ec, v);
}

// Reads the value that begins at p (no blank before it) within [p, end), where
// `sep` separates the values: `next` is set past it.
value_kind read_value(const char* p, const char* end, char sep, double& v, const char*& next)
{
    const char* q = p;
    if (q != end && *q == '+') {
        ++q;
        if (q == end || *q == '-' || *q == '+') return value_kind::not_a_number;
    }
    if (sep == ';') return read_decimal_comma(q, end, v, next);
    const auto [stop, ec] = std::from_chars(q, end, v);
    if (ec == std::errc::invalid_argument) return value_kind::not_a_number;
    next = stop;
    if (stop != end && !ends_value(*stop, sep)) return value_kind::not_a_number;
    return classify(q, stop, ec, v);
}

// True when the line that begins at p opens with a number (followed by a
// blank, a comma, a semicolon or its end), so that it is a row, not a header.
bool opens_with_number(const char* p, const char* end)
{
    double v;
    const char* next = nullptr;
    if (read_value(p, end, ',', v, next) != value_kind::not_a_number) return true;
    const char* q = *p == '+' ? p + 1 : p;
    const auto [stop, ec] = std::from_chars(q, end, v);
    return ec != std::errc::invalid_argument && stop != end && *stop == ';';
}

// The text of the field that begins at p, as a message quotes it: up to the
// next blank, separator or line end, at most 24 characters.
std::string field_text(const char* p, const char* end, char sep)
{
    const char* q = p;
    while (q != end && !ends_value(*q, sep)) ++q;
    std::string text(p, q);
    if (text.size() > 24) text = text.substr(0, 21) + "...";
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

const char* separator_word(char sep)
{
    switch (sep) {
    case ',': return "commas";
    case ';': return "semicolons";
    case '\t': return "tabs";
    default: return "blanks";
    }
}

// The names of a header line, split at `sep`: at every comma or semicolon
// (with `quotes`, outside double quotes), at runs of tabs, or (sep ' ') at
// runs of blanks. Blanks around a name are dropped, and so are double quotes
// around it; two quotes inside stand for one.
std::vector<std::string> split_names(std::string_view line, char sep, bool quotes = false)
{
    const bool quoted = quotes && std::count(line.begin(), line.end(), '"') % 2 == 0;
    auto cuts = [&](char c) { return sep == ' ' ? is_blank(c) : c == sep; };
    std::vector<std::string> names;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = i;
        bool in_quotes = false;
        while (j < line.size() && (in_quotes || !cuts(line[j]))) {
            if (quoted && line[j] == '"') in_quotes = !in_quotes;
            ++j;
        }
        std::size_t b = i, e = j;
        while (b < e && is_blank(line[b])) ++b;
        while (e > b && is_blank(line[e - 1])) --e;
        std::string name(line.substr(b, e - b));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
            for (std::size_t k = name.find("\"\""); k != std::string::npos; k = name.find("\"\"", k + 1)) {
                name.erase(k, 1);
            }
        }
        if (sep == ',' || sep == ';' || !name.empty() || names.empty()) names.push_back(std::move(name));
        if (j >= line.size()) break;
        i = j + 1;
    }
    // Runs of tabs or blanks cut once; blanks at the ends of the line cut nothing.
    if (sep == ' ' || sep == '\t') {
        names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.empty(); }),
                    names.end());
        if (names.empty()) names.emplace_back();
    }
    return names;
}

// True when `line` holds `c` outside double quotes (with an odd count of
// quotes, anywhere).
bool holds_unquoted(std::string_view line, char c)
{
    const bool quoted = std::count(line.begin(), line.end(), '"') % 2 == 0;
    bool in_quotes = false;
    for (char x : line) {
        if (quoted && x == '"') in_quotes = !in_quotes;
        if (x == c && !in_quotes) return true;
    }
    return false;
}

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

// Reads the row that begins at p into column slot `row` of out; p is set past
// its line end. False (with the message in out) when the row is refused.
bool read_row(const table_shape& s, const char*& p, const char* end, block_rows& out)
{
    double* const row = out.values.get() + out.rows * s.ncols;
    std::size_t k = 0;
    for (;;) {
        if (p == end || *p == '\n' || *p == s.sep) {
            const char* word = s.sep == ';' ? "semicolon" : "comma";
            return out.fail(format_message("column %zu is empty: two %ss with nothing between, or a %s at the start"
                                           " or end of the line",
                                           k + 1, word, word));
        }
        double v = 0;
        const char* next = nullptr;
        // The common value first: no sign '+', no decimal comma, within range;
        // read_value takes the others, and tells what is wrong.
        if (s.sep == ',') {
            const auto [stop, ec] = fast_float::from_chars(p, end, v);
            if (ec == std::errc{} && (stop == end || ends_value(*stop, ',')) && std::fabs(v) <= max_magnitude) {
                next = stop;
            }
        }
        const value_kind kind = next != nullptr ? value_kind::number : read_value(p, end, s.sep, v, next);
        if (kind != value_kind::number) {
            const std::string text = field_text(p, end, s.sep);
            switch (kind) {
            case value_kind::not_finite:
                return out.fail(format_message("the value \"%s\" in column %zu is not a finite number (inf, nan, or"
                                               " beyond 1e308)",
                                               text.c_str(), k + 1));
            case value_kind::too_large:
                return out.fail(format_message("the value \"%s\" in column %zu is beyond 1e250 in magnitude: the"
                                               " response to it would exceed the range of a double",
                                               text.c_str(), k + 1));
            case value_kind::decimal_point:
                return out.fail(format_message("\"%s\" in column %zu is not a number: where semicolons separate the"
                                               " values, the decimal mark is the comma",
                                               text.c_str(), k + 1));
            default:
                return out.fail(format_message("\"%s\" in column %zu is not a number", text.c_str(), k + 1));
            }
        }
        if (k < s.ncols) row[k] = v;
        ++k;
        p = next;
        while (p != end && is_blank(*p)) ++p;
        if (p == end || *p == '\n') break;
        if (*p == s.sep) {
            ++p;
            while (p != end && is_blank(*p)) ++p;
        }
    }
    if (k != s.ncols) {
        return out.fail(format_message("%zu value%s in a row, where the rows before hold %zu%s", k, k == 1 ? "" : "s",
                                       s.ncols, k < s.ncols ? ": the row is cut short" : ""));
    }
    if (p != end) ++p;
    return true;
}

// Parses the whole lines [p, end) into out.
void parse_block(const table_shape& s, const char* p, const char* end, block_rows& out)
{
    out.rows = 0;
    out.lines = 0;
    out.bytes = static_cast<std::size_t>(end - p);
    out.marks.clear();
    out.failed = false;
    out.message.clear();
    // A row of n values takes at least 2 n characters with its line end (n - 1
    // without separator and line end), which bounds the rows of the block.
    // The room is kept for the blocks after, with an eighth to spare for the
    // partial line that each carries into the next: the values of a block
    // are written row after row and touch as many pages as they fill, the
    // same pages for every block of a thread.
    out.ncols = s.ncols;
    const std::size_t need = (out.bytes / (2 * s.ncols) + 1) * s.ncols;
    if (need > out.size) {
        out.size = need + need / 8;
        out.values.reset(new double[out.size]);  // not zeroed: only rows read are used
    }
    while (p != end) {
        ++out.lines;
        while (p != end && is_blank(*p)) ++p;
        if (p == end) break;
        if (*p == '\n' || *p == '#') {
            const void* eol = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = eol == nullptr ? end : static_cast<const char*>(eol) + 1;
            continue;
        }
        if (!read_row(s, p, end, out)) return;
        const std::size_t r = out.rows;
        if (out.marks.empty() || out.lines != out.marks.back().second + static_cast<long>(r - out.marks.back().first)) {
            out.marks.emplace_back(r, out.lines);
        }
        const double t = out.values[r * s.ncols];
        if (s.timed && r > 0 && !(t > out.values[(r - 1) * s.ncols])) {
            out.fail(format_message("the time %.9g s is not after the time %.9g s of the row before: time must"
                                    " increase from row to row",
                                    t, out.values[(r - 1) * s.ncols]));
            return;
        }
        out.rows = r + 1;
    }
}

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
    status next(std::vector<char>& buffer, const char*& begin, const char*& end, std::string& error)
    {
        if (finished_) return status::done;
        if (file_ == nullptr) {
            if (pos_ == text_.size()) {
                finished_ = true;
                return status::done;
            }
            std::size_t cut = text_.find('\n', std::min(pos_ + block_, text_.size()) - 1);
            cut = cut == std::string_view::npos ? text_.size() : cut + 1;
            begin = text_.data() + pos_;
            end = text_.data() + cut;
            pos_ = cut;
            return status::block;
        }
        std::size_t n = carry_.size();
        // An eighth to spare: the blocks after, each with the partial line
        // carried from the one before, fit in the same buffer.
        if (buffer.size() < n + block_) buffer.resize(n + block_ + block_ / 8);
        std::copy(carry_.begin(), carry_.end(), buffer.begin());
        carry_.clear();
        for (;;) {
            if (buffer.size() < n + block_) buffer.resize(2 * (n + block_));  // a line longer than a block
            errno = 0;
            const std::size_t got = std::fread(buffer.data() + n, 1, block_, file_);
            if (got < block_ && std::ferror(file_)) {
                error = *path_ + ": " + (errno != 0 ? std::strerror(errno) : "read error");
                finished_ = true;
                return status::failed;
            }
            const std::size_t before = n;
            n += got;
            begin = buffer.data();
            if (got < block_) {  // the end of the file
                finished_ = true;
                end = begin + n;
                return n == 0 ? status::done : status::block;
            }
            std::size_t cut = n;
            while (cut > before && buffer[cut - 1] != '\n') --cut;
            if (cut > before) {
                carry_.assign(buffer.begin() + static_cast<std::ptrdiff_t>(cut),
                              buffer.begin() + static_cast<std::ptrdiff_t>(n));
                end = begin + cut;
                return status::block;
            }
        }
    }

private:
    std::string_view text_;
    std::FILE* file_ = nullptr;
    const std::string* path_ = nullptr;
    std::size_t block_;
    std::size_t pos_ = 0;     // in the text
    std::vector<char> carry_;  // the file's incomplete line after the last block
    bool finished_ = false;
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
    bool head_line(const char* p, const char* end, const char*& row);
    bool first_row(const char* p, const char* end);
    bool book(const block_rows& b, std::vector<double*>& to);
    void fill(const block_rows& b, const std::vector<double*>& to) const;
    long line_of_row(std::size_t row) const;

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

bool table_reader::take(block_feed& in)
{
    // Up to the first row, one line at a time; the rest of that block is the
    // first block of rows.
    std::vector<char> buffer;
    block_rows rows;
    while (shape_.ncols == 0) {
        const char* b = nullptr;
        const char* e = nullptr;
        const auto got = in.next(buffer, b, e, error_);
        if (got == block_feed::status::failed) return false;
        if (got == block_feed::status::done) return true;
        const char* row = nullptr;
        for (const char* p = b; p != e && row == nullptr;) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(e - p));
            const char* eol = nl == nullptr ? e : static_cast<const char*>(nl);
            ++line_no_;
            if (!head_line(p, eol, row)) return false;
            p = eol == e ? e : eol + 1;
        }
        if (row != nullptr) {
            --line_no_;  // the first row is read again as any other
            parse_block(shape_, row, e, rows);
            std::vector<double*> to;
            if (!book(rows, to)) return false;
            fill(rows, to);
        }
    }
    if (in.finished()) return true;

    // The blocks after it, each parsed by the thread that takes it and
    // appended in order.
    struct worker {
        std::vector<char> buffer;
        block_rows rows;
        std::vector<double*> to;
    };
    std::mutex feed_mutex, append_mutex;
    std::condition_variable appended;
    std::size_t next_block = 0, next_append = 0;
    bool stop = false;  // under append_mutex, read under both
    bool ok = true;
    auto work = [&](worker& w) {
        for (;;) {
            std::size_t k = 0;
            const char* b = nullptr;
            const char* e = nullptr;
            std::string read_error;
            block_feed::status got;
            {
                const std::lock_guard<std::mutex> lock(feed_mutex);
                {
                    const std::lock_guard<std::mutex> lock_append(append_mutex);
                    if (stop) return;
                }
                got = in.next(w.buffer, b, e, read_error);
                if (got == block_feed::status::done) return;
                k = next_block++;
            }
            if (got == block_feed::status::block) parse_block(shape_, b, e, w.rows);
            std::unique_lock<std::mutex> lock(append_mutex);
            appended.wait(lock, [&] { return next_append == k || stop; });
            if (stop) return;
            const bool taken = got == block_feed::status::block ? book(w.rows, w.to) : fail(read_error);
            if (!taken) {
                stop = true;
                ok = false;
                appended.notify_all();
                return;
            }
            // The columns stay where they are until this copy is done.
            const std::shared_lock<std::shared_mutex> filling(room_);
            ++next_append;
            appended.notify_all();
            lock.unlock();
            fill(w.rows, w.to);
        }
    };
    const unsigned threads = format_.pool ? format_.pool->size() : 1;
    std::vector<worker> workers(std::max(1u, threads));
    workers[0].buffer = std::move(buffer);
    workers[0].rows = std::move(rows);
    // A worker's failure (memory that cannot be had) stops the others and
    // is passed to the caller once all have ended; a worker that the pool
    // does not start leaves the blocks to the others.
    std::exception_ptr failure;
    const auto guarded = [&](worker& w) {
        try {
            work(w);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(append_mutex);
            if (!failure) failure = std::current_exception();
            stop = true;
            ok = false;
            appended.notify_all();
        }
    };
    parallel::for_each(format_.pool, workers.size(), [&](std::size_t t) { guarded(workers[t]); });
    if (failure) std::rethrow_exception(failure);
    return ok;
}

// One line before the first row: a comment, a blank line, the header, or the
// first row itself, whose first value `row` is then set to.
bool table_reader::head_line(const char* p, const char* end, const char*& row)
{
    if (line_no_ == 1) {
        // A UTF-8 byte-order mark is skipped; UTF-16 text cannot be read at all.
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        if (end - p >= 2 && (std::memcmp(p, "\xFF\xFE", 2) == 0 || std::memcmp(p, "\xFE\xFF", 2) == 0)) {
            return fail(name_ + ": the file is UTF-16 text (saved as \"Unicode text\"); save it as plain text or"
                                " UTF-8 text and give it again");
        }
    }
    while (p != end && is_blank(*p)) ++p;
    if (p == end || *p == '#') return true;
    if (!started_) {
        started_ = true;
        if (!opens_with_number(p, end) && *p != ',') {
            header_.assign(p, end);
            header_line_ = line_no_;
            return true;
        }
    }
    row = p;
    return first_row(p, end);
}

// The first row sets the columns and the separator, which the header must match.
bool table_reader::first_row(const char* p, const char* end)
{
    const char sep = std::memchr(p, ';', static_cast<std::size_t>(end - p)) != nullptr ? ';' : ',';
    // Count the fields the way a row is read, to size the row, and note the
    // separators between them; a number directly followed by another
    // character that some exports separate values by is named.
    std::size_t count = 0;
    bool seen[3] = {false, false, false};  // the separator, a tab, blanks alone
    for (const char* q = p; q != end;) {
        ++count;
        const char* field = q;
        while (q != end && !is_blank(*q) && *q != sep) ++q;
        if (const char* odd = odd_separator_after_number(field, q)) {
            return fail(format_message("%s:%ld: the values are separated by \"%c\": separate them by blanks, tabs,"
                                       " commas or semicolons",
                                       name_.c_str(), line_no_, *odd));
        }
        const char* gap = q;
        while (q != end && is_blank(*q)) ++q;
        if (q != end && *q == sep) {
            seen[0] = true;
            ++q;
            while (q != end && is_blank(*q)) ++q;
            if (q == end) ++count;  // a separator at the end: an empty last column
        } else if (q != end) {
            (std::memchr(gap, '\t', static_cast<std::size_t>(q - gap)) != nullptr ? seen[1] : seen[2]) = true;
        }
    }
    const bool timed = shape_.timed;
    if (!timed && count != 1) {
        return fail(format_message("%s:%ld: %zu values in a row: with --sample-rate the file holds one column of"
                                   " accelerations (without --sample-rate, the first column is the time)",
                                   name_.c_str(), line_no_, count));
    }
    if (timed && count < 2) {
        return fail(format_message("%s:%ld: one value in a row: a row holds the time (s) and one or more"
                                   " accelerations (for a column of accelerations alone, give --sample-rate FS)",
                                   name_.c_str(), line_no_));
    }

    // The header's names. Where the rows are separated by semicolons, at its
    // semicolons when it holds one outside quotes; else at its commas when it
    // holds one; else the first of these splits that matches the row: at
    // blanks naming every column, at tabs (a name may then hold blanks), at
    // blanks naming the channels alone, at semicolons. A file read before
    // semicolons and tabs were taken so keeps its names. A message names the
    // first separator the header holds.
    std::vector<std::string> names;
    char header_sep = ' ';
    const auto fits = [&](std::size_t n) { return n == count || (timed && n + 1 == count); };
    if (header_line_ != 0) {
        const bool semicolons = holds_unquoted(header_, ';');
        const bool commas = holds_unquoted(header_, ',');
        const bool tabs = header_.find('\t') != std::string::npos;
        header_sep = sep == ';' && semicolons ? ';' : commas ? ',' : tabs ? '\t' : semicolons ? ';' : ' ';
        const auto take = [&](char c, bool every_column, bool quotes) {
            std::vector<std::string> split = split_names(header_, c, quotes);
            if (!(every_column ? split.size() == count : fits(split.size()))) return false;
            names = std::move(split);
            return true;
        };
        // Commas and semicolons are taken outside quotes first, then anywhere
        // (as a header with commas in quotes alone was read before).
        const auto take_list = [&](char c) { return take(c, false, true) || take(c, false, false); };
        const bool taken = (sep == ';' && semicolons && take_list(';')) ||
                           (commas ? take_list(',')
                                   : take(' ', true, false) || (tabs && take('\t', false, false)) ||
                                         take(' ', false, false) || (semicolons && take_list(';')) ||
                                         (header_.find(',') != std::string::npos && take(',', false, false)));
        if (!taken) names = split_names(header_, header_sep, true);
    }
    if (!names.empty() && !fits(names.size())) {
        // The header's separator against the row's: the same (or the row has
        // none), and the counts alone differ.
        const bool header_has_sep = header_sep != ' ' || names.size() > 1;
        const bool row_alike = (header_sep == sep && seen[0] && !seen[1] && !seen[2]) ||
                               (header_sep == '\t' && seen[1] && !seen[0] && !seen[2]) ||
                               (header_sep == ' ' && seen[2] && !seen[0] && !seen[1]) ||
                               (!seen[0] && !seen[1] && !seen[2]);
        if (!header_has_sep || row_alike) {
            return fail(format_message("%s:%ld: the header names %zu columns, but the first row (line %ld) holds %zu"
                                       " values",
                                       name_.c_str(), header_line_, names.size(), line_no_, count));
        }
        std::vector<std::string> words;
        if (seen[0]) words.emplace_back(separator_word(sep));
        if (seen[1]) words.emplace_back("tabs");
        if (seen[2]) words.emplace_back("blanks");
        std::string row_seps = words[0];
        for (std::size_t i = 1; i < words.size(); ++i) row_seps += (i + 1 == words.size() ? " and " : ", ") + words[i];
        const bool decimal_commas = sep == ',' && seen[0] && (seen[1] || seen[2]);
        return fail(format_message("%s:%ld: the header names %zu column%s separated by %s, but the first row (line %ld)"
                                   " holds %zu values separated by %s: separate both alike%s",
                                   name_.c_str(), header_line_, names.size(), names.size() == 1 ? "" : "s",
                                   separator_word(header_sep), line_no_, count, row_seps.c_str(),
                                   decimal_commas ? " (a decimal comma is read where semicolons separate the values)"
                                                  : ""));
    }
    shape_.ncols = count;
    shape_.sep = sep;
    const std::size_t nchan = timed ? count - 1 : 1;
    rec_.channels.assign(nchan, {});
    rec_.names.assign(nchan, "");
    if (!names.empty()) {
        const std::size_t skip = names.size() == count && timed ? 1 : 0;
        for (std::size_t c = 0; c < nchan; ++c) rec_.names[c] = names[c + skip];
    }
    return true;
}

// Room for `room` values in v, on large pages where the system has them (a
// record's columns are the largest arrays of a run).
void reserve_large(column& v, std::size_t room)
{
    v.reserve(room);
    prefer_large_pages(v.data(), v.capacity() * sizeof(double));
}

// Books the rows of block b after those before it: `to` is set to where each
// of its columns goes, for fill(). Called one block at a time, in order.
bool table_reader::book(const block_rows& b, std::vector<double*>& to)
{
    const bool timed = shape_.timed;
    const std::size_t offset = rec_.channels[0].size();
    if (timed && b.rows > 0 && offset > 0 && !(b.values[0] > last_time_)) {
        return fail(format_message("%s:%ld: the time %.9g s is not after the time %.9g s of the row before: time"
                                   " must increase from row to row",
                                   name_.c_str(), line_no_ + b.marks.front().second, b.values[0], last_time_));
    }
    if (b.failed) return fail(name_ + ":" + std::to_string(line_no_ + b.fail_line) + ": " + b.message);
    // Room for the rows that the file holds at the rate of rows per byte so
    // far, and an eighth more: one allocation for a file of even rows. The
    // columns move only when no copy into them is under way.
    bytes_ += b.bytes;
    const std::size_t need = offset + b.rows;
    if (need > rec_.channels[0].capacity()) {
        std::size_t room = 2 * need;
        if (size_hint_ > bytes_) {
            room = std::max(need, static_cast<std::size_t>(static_cast<double>(need) * static_cast<double>(size_hint_) /
                                                           static_cast<double>(bytes_) * 1.125) + 16);
        }
        const std::lock_guard<std::shared_mutex> moving(room_);
        if (timed) reserve_large(time_, room);
        for (auto& channel : rec_.channels) reserve_large(channel, room);
    }
    to.clear();
    if (timed) {
        time_.resize(need);
        to.push_back(time_.data() + offset);
        if (b.rows > 0) last_time_ = b.values[(b.rows - 1) * b.ncols];
    }
    for (auto& channel : rec_.channels) {
        channel.resize(need);
        to.push_back(channel.data() + offset);
    }
    for (const auto& [row, line] : b.marks) {
        const std::size_t r = row + offset;
        const long l = line + line_no_;
        if (marks_.empty() || l != marks_.back().second + static_cast<long>(r - marks_.back().first)) {
            marks_.emplace_back(r, l);
        }
    }
    line_no_ += b.lines;
    return true;
}

// Copies the values of block b to where book() placed them, column by column.
void table_reader::fill(const block_rows& b, const std::vector<double*>& to) const
{
    const std::size_t nc = b.ncols;
    for (std::size_t c = 0; c < to.size(); ++c) {
        const double* src = b.values.get() + c;
        double* const dst = to[c];
        for (std::size_t r = 0; r < b.rows; ++r) dst[r] = src[r * nc];
    }
}

long table_reader::line_of_row(std::size_t row) const
{
    auto at = std::upper_bound(marks_.begin(), marks_.end(), row,
                               [](std::size_t r, const std::pair<std::size_t, long>& m) { return r < m.first; });
    --at;
    return at->second + static_cast<long>(row - at->first);
}

bool table_reader::finish()
{
    const std::size_t n = rec_.channels.empty() ? 0 : rec_.channels[0].size();
    if (n < 2) {
        return fail(name_ + (n == 0 ? ": no samples: the file holds no row of numbers"
                                    : ": one sample: a record needs at least two"));
    }
    if (format_.sample_rate > 0) {
        rec_.fs = format_.sample_rate;
        return true;
    }
    double low = time_[1] - time_[0], high = low;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double step = time_[i + 1] - time_[i];
        low = std::min(low, step);
        high = std::max(high, step);
    }
    const double fs = static_cast<double>(n - 1) / (time_[n - 1] - time_[0]);
    // Where the longest step is within the tolerance of the shortest, every
    // step is within it of the median, which lies between them (the common
    // case, with a margin for the rounding of the quotients below): the
    // median is not needed.
    if (low > 0 && high <= low * (1 + jitter_tolerance) * (1 - 1e-9) && std::isfinite(fs) && fs > 0) {
        rec_.fs = fs;
        rec_.t0 = time_[0];
        rec_.step_line = line_of_row(1);
        return true;
    }
    std::vector<double> steps(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) steps[i] = time_[i + 1] - time_[i];
    auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    const double nominal = *mid;
    if (!(std::isfinite(nominal) && nominal > 0 && std::isfinite(fs) && fs > 0)) {
        return fail(format_message("%s: the time column, from %.9g s to %.9g s in %zu rows, gives no usable sample"
                                   " rate: give the times in seconds",
                                   name_.c_str(), time_[0], time_[n - 1], n));
    }
    // The departure grows with the step: the shortest and the longest step
    // within the tolerance hold every step within it.
    const auto within = [&](double step) { return std::fabs(step / nominal - 1) <= jitter_tolerance; };
    for (std::size_t i = 0; i + 1 < n && !(within(low) && within(high)); ++i) {
        const double departure = (time_[i + 1] - time_[i]) / nominal - 1;
        if (!(std::fabs(departure) <= jitter_tolerance) && !(std::fabs(departure) <= 99)) {
            // A step a hundred times the record's or more: a factor, not a percentage of hundreds of digits.
            const double ratio = (time_[i + 1] - time_[i]) / nominal;
            char times[40];
            std::snprintf(times, sizeof times, std::isfinite(ratio) ? "%.3g times" : "more than 1e308 times", ratio);
            return fail(format_message("%s:%ld: the time step %.6g s from the row before is %s the record's step %.6g"
                                       " s (more than %.0f %% away): samples are missing, or the sampling is not"
                                       " uniform",
                                       name_.c_str(), line_of_row(i + 1), time_[i + 1] - time_[i], times, nominal,
                                       100 * jitter_tolerance));
        }
        if (!(std::fabs(departure) <= jitter_tolerance)) {
            return fail(format_message("%s:%ld: the time step %.6g s from the row before departs from the record's"
                                       " step %.6g s by %+.0f %% (more than %.0f %%): samples are missing, or the"
                                       " sampling is not uniform",
                                       name_.c_str(), line_of_row(i + 1), time_[i + 1] - time_[i], nominal,
                                       100 * departure, 100 * jitter_tolerance));
        }
    }
    rec_.fs = fs;
    rec_.t0 = time_[0];
    rec_.step_line = line_of_row(1);
    return true;
}

}  // namespace

bool parse_record(std::string_view text, const std::string& name, const record_format& format, record& rec,
                  std::string& error, std::size_t block)
{
    table_reader reader(name, format, rec, error, text.size());
    block_feed in(text, block);
    return reader.take(in) && reader.finish();
}

bool read_record(const std::string& path, const record_format& format, record& rec, std::string& error,
                 std::size_t block)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t size_hint = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0) size_hint = static_cast<std::size_t>(size);
        std::rewind(file);
    }
    table_reader reader(path, format, rec, error, size_hint);
    block_feed in(file, path, block);
    const bool taken = reader.take(in);
    std::fclose(file);
    return taken && reader.finish();
}

}  // namespace qv::srs
