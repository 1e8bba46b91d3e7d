// The blocks of rows after the first: taken from the feed, parsed side by
// side by the pool's threads, booked in line order into the columns.
#include "srs/record_parts.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "console.h"
#include "text/format.h"

namespace qv::srs::detail {

// The next block of whole lines, a slice of the text or read into `buffer`.
block_feed::status block_feed::next(std::vector<char>& buffer, const char*& begin, const char*& end, std::string& error)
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

bool table_reader::take(block_feed& in)
{
    std::vector<char> buffer;
    block_rows rows;
    if (!take_head(in, buffer, rows)) return false;
    if (shape_.ncols == 0 || in.finished()) return true;
    return take_blocks(in, std::move(buffer), std::move(rows));
}

// Takes the lines up to the first row, one line at a time, and the rest of
// that block as the first block of rows; `buffer` and `rows` are left for the
// blocks after. False (with the message) at the first error.
bool table_reader::take_head(block_feed& in, std::vector<char>& buffer, block_rows& rows)
{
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
    return true;
}

// Takes the blocks after the first row's, each parsed by the thread of the
// pool that takes it and appended in order; `buffer` and `rows` are the first
// thread's. False (with the message) at the first error in line order.
bool table_reader::take_blocks(block_feed& in, std::vector<char> buffer, block_rows rows)
{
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

namespace {

// Room for `room` values in v, on large pages where the system has them (a
// record's columns are the largest arrays of a run).
void reserve_large(column& v, std::size_t room)
{
    v.reserve(room);
    prefer_large_pages(v.data(), v.capacity() * sizeof(double));
}

}  // namespace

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

}  // namespace qv::srs::detail
