// The lines up to the first row: comments, the header and its names, and
// the first row, which sets the columns and the separator for the table.
#include "srs/record_parts.h"

#include <algorithm>
#include <cstring>

#include "text/format.h"
#include "text/text.h"

namespace qv::srs::detail {

namespace {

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

}  // namespace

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

// The fields of the first row [p, end), counted the way a row is read, to
// size the row, and the separators seen between them; a number directly
// followed by another character that some exports separate values by is
// refused with its name.
bool table_reader::count_fields(const char* p, const char* end, char sep, row_fields& f)
{
    std::size_t& count = f.count;
    bool* const seen = f.seen;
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
    return true;
}

// The first row sets the columns and the separator, which the header must match.
bool table_reader::first_row(const char* p, const char* end)
{
    const char sep = std::memchr(p, ';', static_cast<std::size_t>(end - p)) != nullptr ? ';' : ',';
    row_fields f;
    if (!count_fields(p, end, sep, f)) return false;
    const std::size_t count = f.count;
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
    char header_sep = ' ';
    const std::vector<std::string> names = header_names(sep, count, header_sep);
    if (!header_matches(names, header_sep, sep, f)) return false;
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

// The names of the header line, if any, for a first row of `count` values
// separated by `sep`; `header_sep` is set to the first separator the header
// holds, for a message.
std::vector<std::string> table_reader::header_names(char sep, std::size_t count, char& header_sep) const
{
    const bool timed = shape_.timed;
    // The header's names. Where the rows are separated by semicolons, at its
    // semicolons when it holds one outside quotes; else at its commas when it
    // holds one; else the first of these splits that matches the row: at
    // blanks naming every column, at tabs (a name may then hold blanks), at
    // blanks naming the channels alone, at semicolons. A file read before
    // semicolons and tabs were taken so keeps its names. A message names the
    // first separator the header holds.
    std::vector<std::string> names;
    header_sep = ' ';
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
    return names;
}

// True when the header's names fit the first row's `f.count` values (one per
// column, or one per channel); else false with the message, which names both
// separators where they differ.
bool table_reader::header_matches(const std::vector<std::string>& names, char header_sep, char sep,
                                  const row_fields& f)
{
    const std::size_t count = f.count;
    const bool* const seen = f.seen;
    const bool timed = shape_.timed;
    const auto fits = [&](std::size_t n) { return n == count || (timed && n + 1 == count); };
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
    return true;
}

}  // namespace qv::srs::detail
