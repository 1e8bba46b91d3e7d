// The values and rows of a record: what a value is, where it ends, how a
// row is refused; and a block of whole lines parsed into its own columns.
#include "srs/record_parts.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fast_float/fast_float.h>

#include "text/format.h"
#include "text/text.h"

namespace qv::srs::detail {

namespace {

// Where a value ends: a blank, the separator between values (',' or ';') or the line end.
bool ends_value(char c, char sep) { return is_blank(c) || c == sep || c == '\n'; }

// A character that separates the values of some exports but none of the
// tables read here; the ones that belong to numbers, times or names ('.', '+',
// '-', ':', '\'', '_', quotes and brackets) are left out, so that the message
// that names it does not mislead.
bool odd_separator(char c) { return c != '\0' && std::strchr("|/\\!&~^*=@$%?`", c) != nullptr; }

}  // namespace

const char* odd_separator_after_number(const char* p, const char* end)
{
    double v;
    const char* q = p != end && *p == '+' ? p + 1 : p;
    const auto [stop, ec] = std::from_chars(q, end, v);
    if (ec == std::errc::invalid_argument || end - stop < 2 || !odd_separator(*stop)) return nullptr;
    const char c = stop[1];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ? stop : nullptr;
}

namespace {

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

}  // namespace

bool opens_with_number(const char* p, const char* end)
{
    double v;
    const char* next = nullptr;
    if (read_value(p, end, ',', v, next) != value_kind::not_a_number) return true;
    const char* q = *p == '+' ? p + 1 : p;
    const auto [stop, ec] = std::from_chars(q, end, v);
    return ec != std::errc::invalid_argument && stop != end && *stop == ';';
}

namespace {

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

}  // namespace

const char* separator_word(char sep)
{
    switch (sep) {
    case ',': return "commas";
    case ';': return "semicolons";
    case '\t': return "tabs";
    default: return "blanks";
    }
}

namespace {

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

}  // namespace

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

}  // namespace qv::srs::detail
