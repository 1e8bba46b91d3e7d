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
// correctly rounded bits, faster (docs/performance.md); std::from_chars
// reads the rest again and tells what is wrong with them. In a file
// whose first row holds a semicolon the separator is the semicolon and the
// decimal mark the comma; a value is then read from a copy with its comma
// made a point.
//
// A row's line number is not stored: the table keeps the row index and line
// number of each row whose line does not follow the row before's (after a
// comment or a blank line), and a message finds the line of any row from them.
//
// The steps, each in its file (record_parts.h): the values and rows
// (record_lex.cpp), the lines up to the first row (record_header.cpp), the
// blocks in parallel (record_blocks.cpp) and the time base (record_time.cpp).
#include "srs/record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "srs/record_parts.h"

namespace qv::srs {

using detail::block_feed;
using detail::table_reader;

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
