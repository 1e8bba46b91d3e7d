// The table is taken line by line, each line split in one pass: a value is
// what std::from_chars reads (with an optional leading '+'), and what follows
// it must be a blank, a comma or the line end. A file is read in blocks of
// 16 MiB, each block's last, incomplete line carried into the next, so that a
// file of any size needs memory for its values only (and a block).
//
// A row's line number is not stored: the table keeps the row index and line
// number of each row whose line does not follow the row before's (after a
// comment or a blank line), and a message finds the line of any row from them.
#include "srs/record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "console.h"
#include "text/text.h"

namespace qv::srs {

namespace {

// Outcome of reading one value.
enum class value_kind { number, not_a_number, not_finite, too_large };

// Reads the value that begins at p (no blank before it) within [p, end):
// `next` is set past it. A value too small for a double reads as 0 or a
// subnormal number (the acceleration is then 0 to within 1e-308); a value too
// large, an infinity or not-a-number is not finite.
value_kind read_value(const char* p, const char* end, double& v, const char*& next)
{
    const char* q = p;
    if (q != end && *q == '+') {
        ++q;
        if (q == end || *q == '-' || *q == '+') return value_kind::not_a_number;
    }
    const auto [stop, ec] = std::from_chars(q, end, v);
    if (ec == std::errc::invalid_argument) return value_kind::not_a_number;
    next = stop;
    if (stop != end && !is_blank(*stop) && *stop != ',') return value_kind::not_a_number;
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range one way or the other: strtod tells which (it gives
        // HUGE_VAL for an overflow, and 0 or a subnormal for an underflow).
        const std::string text(q, stop);
        v = std::strtod(text.c_str(), nullptr);
        if (std::fabs(v) >= 1) return value_kind::not_finite;
        return value_kind::number;
    }
    if (!std::isfinite(v)) return value_kind::not_finite;
    return std::fabs(v) <= max_magnitude ? value_kind::number : value_kind::too_large;
}

// The text of the field that begins at p, as a message quotes it: up to the
// next blank or comma, at most 24 characters.
std::string field_text(const char* p, const char* end)
{
    const char* q = p;
    while (q != end && !is_blank(*q) && *q != ',') ++q;
    std::string text(p, q);
    if (text.size() > 24) text = text.substr(0, 21) + "...";
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

// The printf-style message as a string.
std::string format_message(const char* format, ...) QV_PRINTF_LIKE;

std::string format_message(const char* format, ...)
{
    char text[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Reads the lines of one table into a record, in order.
class table_reader {
public:
    table_reader(const std::string& name, const record_format& format, record& rec, std::string& error,
                 std::size_t size_hint)
        : name_(name), format_(format), rec_(rec), error_(error), size_hint_(size_hint)
    {
        rec_ = record{};
    }

    // A reader of a later stretch of the same table: the columns of `main`,
    // values and messages of its own (restart numbers its lines).
    table_reader(const table_reader& main, record& rec, std::string& error)
        : name_(main.name_), format_(main.format_), rec_(rec), error_(error), size_hint_(0), started_(true),
          ncols_(main.ncols_), row_(main.ncols_, 0.0)
    {
        rec_.channels.assign(main.rec_.channels.size(), {});
    }

    // Takes the complete lines of [begin, end) and, with `last`, the rest as
    // the file's last line; returns where the lines not yet taken begin, or
    // nullptr after an error.
    const char* take(const char* begin, const char* end, bool last)
    {
        const char* p = begin;
        while (p != end) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (eol == nullptr) {
                if (!last) return p;
                eol = end;
            }
            if (!line(p, eol)) return nullptr;
            p = eol == end ? end : eol + 1;
        }
        return p;
    }

    // As take, with the lines after the first row split into format_.threads
    // stretches that readers of their own take side by side; their values
    // are then appended in order, and the first error in line order is the
    // one reported, so the record and the messages are those of take.
    const char* take_side_by_side(const char* begin, const char* end, bool last);

    // Checks the sampling once every line is taken; true when the record is whole.
    // Checks the sampling once every line is taken; true when the record is whole.
    bool finish();

private:
    bool line(const char* p, const char* end);
    bool header(const char* p, const char* end);
    bool first_row(const char* p, const char* end);
    long line_of_row(std::size_t row) const;

    bool fail(std::string message)
    {
        error_ = std::move(message);
        fail_line_ = line_no_;
        return false;
    }

    // Appends the rows of the reader of the next stretch; false (with the
    // message) when its first time does not follow the last one here.
    bool append(const table_reader& next);

    // Empties a reader of a stretch for the next, its lines numbered on from line_before.
    void restart(long line_before)
    {
        line_no_ = line_before;
        fail_line_ = 0;
        error_.clear();
        time_.clear();
        marks_.clear();
        for (auto& channel : rec_.channels) channel.clear();
    }

    // The reader of one stretch, with its record and message.
    struct stretch {
        record rec;
        std::string error;
        std::unique_ptr<table_reader> reader;
        bool taken = false;
    };

    const std::string& name_;
    const record_format& format_;
    record& rec_;
    std::string& error_;
    std::size_t size_hint_;

    long line_no_ = 0;
    long fail_line_ = 0;                    // line of the error, where it has one
    bool started_ = false;                  // the first line that is not a comment has been seen
    std::vector<std::string> header_;       // names of the header line, if any
    long header_line_ = 0;
    std::size_t ncols_ = 0;                 // values per row, from the first row
    std::vector<double> time_;              // time column (s)
    std::vector<double> row_;               // the values of the row being read
    std::vector<std::pair<std::size_t, long>> marks_;  // (row, line) where a row's line does not follow
    std::vector<std::unique_ptr<stretch>> rest_;       // readers of the stretches after the first
};

const char* table_reader::take_side_by_side(const char* begin, const char* end, bool last)
{
    // Up to the first row one line at a time: it sets the columns.
    const char* p = begin;
    while (ncols_ == 0 && p != end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (eol == nullptr) return take(p, end, last);
        if (!line(p, eol)) return nullptr;
        p = eol + 1;
    }
    // The complete lines [p, q), cut at line ends into up to `threads` stretches.
    const char* q = end;
    if (!last) {
        while (q != p && q[-1] != '\n') --q;
        if (q == p) return p;
    }
    const int threads = std::max(1, format_.threads);
    std::vector<const char*> cuts{p};
    for (int k = 1; k < threads; ++k) {
        const char* target = p + (q - p) * k / threads;
        if (target <= cuts.back()) continue;
        const char* nl = static_cast<const char*>(std::memchr(target, '\n', static_cast<std::size_t>(q - target)));
        if (nl == nullptr || nl + 1 >= q) break;
        cuts.push_back(nl + 1);
    }
    cuts.push_back(q);
    const std::size_t parts = cuts.size() - 1;
    if (parts == 1) return take(p, end, last);

    // The readers of the stretches stay from block to block, and so does the
    // memory of their values.
    while (rest_.size() < parts - 1) {
        rest_.push_back(std::make_unique<stretch>());
        stretch& st = *rest_.back();
        st.reader = std::make_unique<table_reader>(*this, st.rec, st.error);
    }
    std::vector<std::thread> workers;
    long before = line_no_;
    for (std::size_t k = 1; k < parts; ++k) {
        before += static_cast<long>(std::count(cuts[k - 1], cuts[k], '\n'));
        stretch& st = *rest_[k - 1];
        st.reader->restart(before);
        const bool final_part = k + 1 == parts;
        workers.emplace_back([&st, from = cuts[k], to = cuts[k + 1], final_part, last] {
            st.taken = st.reader->take(from, to, final_part && last) != nullptr;
        });
    }
    const bool first_taken = take(cuts[0], cuts[1], false) != nullptr;
    for (std::thread& w : workers) w.join();
    if (!first_taken) return nullptr;
    for (std::size_t k = 1; k < parts; ++k) {
        const stretch* st = rest_[k - 1].get();
        if (!append(*st->reader)) return nullptr;
        if (!st->taken) {
            error_ = st->error;
            return nullptr;
        }
    }
    return q;
}

bool table_reader::append(const table_reader& next)
{
    const bool timed = !(format_.sample_rate > 0);
    if (timed && !next.time_.empty() && !time_.empty() && !(next.time_.front() > time_.back())) {
        line_no_ = next.marks_.front().second;
        return fail(format_message("%s:%ld: the time %.9g s is not after the time %.9g s of the row before:"
                                   " time must increase from row to row",
                                   name_.c_str(), line_no_, next.time_.front(), time_.back()));
    }
    const std::size_t offset = timed ? time_.size() : rec_.channels[0].size();
    for (const auto& [row, line_no] : next.marks_) {
        const std::size_t r = row + offset;
        if (marks_.empty() || line_no != marks_.back().second + static_cast<long>(r - marks_.back().first)) {
            marks_.emplace_back(r, line_no);
        }
    }
    time_.insert(time_.end(), next.time_.begin(), next.time_.end());
    for (std::size_t c = 0; c < rec_.channels.size(); ++c) {
        rec_.channels[c].insert(rec_.channels[c].end(), next.rec_.channels[c].begin(), next.rec_.channels[c].end());
    }
    line_no_ = next.line_no_;
    return true;
}

bool table_reader::line(const char* p, const char* end)
{
    ++line_no_;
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
        double v;
        const char* next = nullptr;
        if (read_value(p, end, v, next) == value_kind::not_a_number && *p != ',') return header(p, end);
    }
    if (ncols_ == 0) return first_row(p, end);

    // A row: exactly ncols_ values.
    std::size_t k = 0;
    for (;;) {
        if (p == end || *p == ',') {
            return fail(format_message("%s:%ld: column %zu is empty: two commas with nothing between, or a comma"
                                       " at the start or end of the line",
                                       name_.c_str(), line_no_, k + 1));
        }
        double v = 0;
        const char* next = nullptr;
        const value_kind kind = read_value(p, end, v, next);
        if (kind != value_kind::number) {
            if (kind == value_kind::not_finite) {
                return fail(format_message("%s:%ld: the value \"%s\" in column %zu is not a finite number (inf,"
                                           " nan, or beyond 1e308)",
                                           name_.c_str(), line_no_, field_text(p, end).c_str(), k + 1));
            }
            if (kind == value_kind::too_large) {
                return fail(format_message("%s:%ld: the value \"%s\" in column %zu is beyond 1e250 in magnitude: the"
                                           " response to it would exceed the range of a double",
                                           name_.c_str(), line_no_, field_text(p, end).c_str(), k + 1));
            }
            return fail(format_message("%s:%ld: \"%s\" in column %zu is not a number", name_.c_str(), line_no_,
                                       field_text(p, end).c_str(), k + 1));
        }
        if (k < ncols_) row_[k] = v;
        ++k;
        p = next;
        while (p != end && is_blank(*p)) ++p;
        if (p == end) break;
        if (*p == ',') {
            ++p;
            while (p != end && is_blank(*p)) ++p;
        }
    }
    if (k != ncols_) {
        return fail(format_message("%s:%ld: %zu value%s in a row, where the rows before hold %zu%s", name_.c_str(),
                                   line_no_, k, k == 1 ? "" : "s", ncols_,
                                   k < ncols_ ? ": the row is cut short" : ""));
    }

    const std::size_t row = time_.size() + (format_.sample_rate > 0 ? rec_.channels[0].size() : 0);
    if (marks_.empty() || line_no_ != marks_.back().second + static_cast<long>(row - marks_.back().first)) {
        marks_.emplace_back(row, line_no_);
    }
    if (format_.sample_rate > 0) {
        rec_.channels[0].push_back(row_[0]);
        return true;
    }
    if (!time_.empty() && !(row_[0] > time_.back())) {
        return fail(format_message("%s:%ld: the time %.9g s is not after the time %.9g s of the row before:"
                                   " time must increase from row to row",
                                   name_.c_str(), line_no_, row_[0], time_.back()));
    }
    time_.push_back(row_[0]);
    for (std::size_t c = 1; c < ncols_; ++c) rec_.channels[c - 1].push_back(row_[c]);
    return true;
}

// The header line: names separated by commas when it holds one, else by blanks;
// double quotes around a name are dropped.
bool table_reader::header(const char* p, const char* end)
{
    header_line_ = line_no_;
    const bool by_comma = std::memchr(p, ',', static_cast<std::size_t>(end - p)) != nullptr;
    while (p <= end) {
        const char* q = p;
        if (by_comma) {
            while (q != end && *q != ',') ++q;
        } else {
            while (q != end && !is_blank(*q)) ++q;
        }
        const char* b = p;
        const char* e = q;
        while (b != e && is_blank(*b)) ++b;
        while (e != b && is_blank(e[-1])) --e;
        if (e - b >= 2 && *b == '"' && e[-1] == '"') {
            ++b;
            --e;
        }
        header_.emplace_back(b, e);
        if (q == end) break;
        p = q + 1;
        if (!by_comma) {
            while (p != end && is_blank(*p)) ++p;
            if (p == end) break;
        }
    }
    return true;
}

// The first row sets the number of columns, which the header must match.
bool table_reader::first_row(const char* p, const char* end)
{
    // Count the fields the way a row is read, to size the row.
    std::size_t count = 0;
    for (const char* q = p; q != end;) {
        ++count;
        while (q != end && !is_blank(*q) && *q != ',') ++q;
        while (q != end && is_blank(*q)) ++q;
        if (q != end && *q == ',') {
            ++q;
            while (q != end && is_blank(*q)) ++q;
            if (q == end) ++count;  // a comma at the end: an empty last column
        }
    }
    const bool timed = !(format_.sample_rate > 0);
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
    if (!header_.empty() && header_.size() != count && !(timed && header_.size() + 1 == count)) {
        return fail(format_message("%s:%ld: the header names %zu columns, but the first row (line %ld) holds %zu"
                                   " values",
                                   name_.c_str(), header_line_, header_.size(), line_no_, count));
    }
    ncols_ = count;
    row_.assign(count, 0.0);
    const std::size_t nchan = timed ? count - 1 : 1;
    rec_.channels.assign(nchan, {});
    rec_.names.assign(nchan, "");
    if (!header_.empty()) {
        const std::size_t skip = header_.size() == count && timed ? 1 : 0;
        for (std::size_t c = 0; c < nchan; ++c) rec_.names[c] = header_[c + skip];
    }
    // Room for the rows that a file of this size holds when its rows are as
    // long as the first one.
    const std::size_t rows = size_hint_ / (static_cast<std::size_t>(end - p) + 1) + 16;
    if (timed) time_.reserve(rows);
    for (auto& channel : rec_.channels) channel.reserve(rows);
    --line_no_;  // the row is read again as any other
    return line(p, end);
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
    std::vector<double> steps(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) steps[i] = time_[i + 1] - time_[i];
    auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    const double nominal = *mid;
    const double fs = static_cast<double>(n - 1) / (time_[n - 1] - time_[0]);
    if (!(std::isfinite(nominal) && nominal > 0 && std::isfinite(fs) && fs > 0)) {
        return fail(format_message("%s: the time column, from %.9g s to %.9g s in %zu rows, gives no usable sample"
                                   " rate",
                                   name_.c_str(), time_[0], time_[n - 1], n));
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double departure = (time_[i + 1] - time_[i]) / nominal - 1;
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
    return true;
}

}  // namespace

bool parse_record(std::string_view text, const std::string& name, const record_format& format, record& rec,
                  std::string& error)
{
    table_reader reader(name, format, rec, error, text.size());
    return reader.take_side_by_side(text.data(), text.data() + text.size(), true) != nullptr && reader.finish();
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
    std::vector<char> buffer(std::max<std::size_t>(block, 1));
    std::size_t kept = 0;  // bytes of an incomplete line carried at the buffer's start
    table_reader reader(path, format, rec, error, size_hint);
    for (;;) {
        if (kept == buffer.size()) buffer.resize(2 * buffer.size());  // a line longer than the buffer
        errno = 0;
        const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file);
        if (got == 0 && std::ferror(file)) {
            error = path + ": " + (errno != 0 ? std::strerror(errno) : "read error");
            std::fclose(file);
            return false;
        }
        const bool last = got == 0;
        const char* begin = buffer.data();
        const char* end = begin + kept + got;
        const char* rest = reader.take_side_by_side(begin, end, last);
        if (rest == nullptr) {
            std::fclose(file);
            return false;
        }
        if (last) break;
        kept = static_cast<std::size_t>(end - rest);
        std::memmove(buffer.data(), rest, kept);
    }
    std::fclose(file);
    return reader.finish();
}

}  // namespace qv::srs
