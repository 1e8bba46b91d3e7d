// Helpers shared by the tests: zeroed states, files with given content, runs
// of the built program in a scratch folder, matchers of exact messages and a
// small checker of XML well-formedness.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "state.h"
#include "text_mode.h"

namespace qv::test {

// True in a build under AddressSanitizer (gcc's macro, clang's feature): the
// statistical tests there take fewer simulated tests.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

// Names parameterised cases after the `name` field of their row.
struct case_name {
    template <class Info>
    std::string operator()(const Info& row) const { return row.param.name; }
};

// A name no other test process takes: "quorvane-" and 64 random bits in hex.
inline std::string unique_name()
{
    static std::mt19937_64 gen{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
    char text[32];
    std::snprintf(text, sizeof text, "quorvane-%016llx", static_cast<unsigned long long>(gen()));
    return text;
}

// An anonymous file, open for update in binary mode, removed when closed.
// msvcrt's tmpfile names its files from a counter in the root of the drive,
// and test processes started side by side (under Wine, at least) take the
// same name; there a unique name in the temporary folder, with msvcrt's "D"
// (delete on close), takes its place.
inline std::FILE* anonymous_file()
{
#ifdef _WIN32
    const auto path = std::filesystem::temp_directory_path() / unique_name();
    return std::fopen(path.string().c_str(), "w+bD");
#else
    return std::tmpfile();
#endif
}

// An anonymous file holding `content`, positioned at its start.
inline std::FILE* file_with(const std::string& content)
{
    std::FILE* file = anonymous_file();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    return file;
}

// Everything in `file` from its start.
inline std::string contents_of(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// The bytes of a file, or "<missing>".
inline std::string read_bytes(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// The text of a file that the program wrote (text_of its bytes), or "<missing>".
inline std::string read_file(const std::filesystem::path& path) { return text_of(read_bytes(path)); }

inline void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Inside a death test: sends standard output to standard error, where the
// death test's pattern looks for the message.
inline void stdout_to_stderr()
{
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(_fileno(stderr), _fileno(stdout));
#else
    dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
}

// Death-test matcher for the text (text_of) of standard error: pieces[0], a
// part of a line, pieces[1], ..., the last piece; anything before the first
// piece only if open_start, after the last only if open_end. The parts of
// lines between pieces hold no "\n" and may be empty: the pieces joined by
// "[^\n]*", as a regular expression, which GoogleTest's own regular
// expressions on Windows cannot say.
class pieces_matcher : public ::testing::MatcherInterface<const std::string&> {
public:
    pieces_matcher(std::vector<std::string> pieces, bool open_start, bool open_end)
        : pieces_(std::move(pieces)), open_start_(open_start), open_end_(open_end)
    {
    }
    bool MatchAndExplain(const std::string& err, ::testing::MatchResultListener*) const override
    {
        const std::string text = text_of(err);
        if (pieces_.empty()) return open_end_ || text.empty();
        for (std::size_t at = 0; at <= (open_start_ ? text.size() : 0); ++at) {
            if (matches_from(text, 0, at)) return true;
        }
        return false;
    }
    void DescribeTo(std::ostream* os) const override
    {
        *os << (open_start_ ? "has" : "is");
        for (const auto& piece : pieces_) *os << (&piece == &pieces_.front() ? " \"" : " [one line's part] \"") << piece << '"';
        if (open_end_) *os << " and more";
    }

private:
    // Piece k at `at`, then the rest.
    bool matches_from(const std::string& text, std::size_t k, std::size_t at) const
    {
        if (text.compare(at, pieces_[k].size(), pieces_[k]) != 0) return false;
        at += pieces_[k].size();
        if (k + 1 == pieces_.size()) return open_end_ || at == text.size();
        for (std::size_t gap = at; gap <= text.size(); ++gap) {
            if (matches_from(text, k + 1, gap)) return true;
            if (gap < text.size() && text[gap] == '\n') break;
        }
        return false;
    }
    std::vector<std::string> pieces_;
    bool open_start_;
    bool open_end_;
};

// Standard error that is exactly `text`.
inline ::testing::Matcher<const std::string&> exactly(const std::string& text)
{
    return ::testing::MakeMatcher(new pieces_matcher({text}, false, false));
}

// Standard error that begins with `text`.
inline ::testing::Matcher<const std::string&> begins_with(const std::string& text)
{
    return ::testing::MakeMatcher(new pieces_matcher({text}, false, true));
}

// Standard error of the pieces, each but the last followed by the rest of a
// line; with open_start, after anything.
inline ::testing::Matcher<const std::string&> pieces(std::vector<std::string> parts, bool open_start = false)
{
    return ::testing::MakeMatcher(new pieces_matcher(std::move(parts), open_start, false));
}

#ifdef _WIN32
// The path of the next scratch folder of this test. On Windows a death test
// runs its test again from the start in a new process, and that process must
// take the folders of the first: their names follow from a run name that the
// new process inherits through the environment, the test's name and their
// order in the test.
inline std::filesystem::path next_scratch_path()
{
    static const std::string run = [] {
        if (const char* inherited = std::getenv("QUORVANE_TEST_RUN")) return std::string(inherited);
        const std::string name = unique_name();
        _putenv_s("QUORVANE_TEST_RUN", name.c_str());
        return name;
    }();
    static std::string test;
    static int order = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info == nullptr ? "" : std::string(info->test_suite_name()) + "." + info->name();
    if (name != test) {
        test = name;
        order = 0;
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "-%016llx-%d", static_cast<unsigned long long>(std::hash<std::string>{}(name)),
                  order++);
    return std::filesystem::temp_directory_path() / (run + tail);
}
#endif

// A scratch folder of its own for one test, removed afterwards.
class scratch_dir {
public:
    scratch_dir()
    {
#ifdef _WIN32
        path_ = next_scratch_path();
        std::filesystem::create_directories(path_);
#else
        do {
            path_ = std::filesystem::temp_directory_path() / unique_name();
        } while (!std::filesystem::create_directory(path_));
#endif
    }
    ~scratch_dir()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct run_result {
    int status;              // exit status, or -1 when the program did not exit normally
    std::string transcript;  // everything it wrote to standard output
};

// A path as one word of a command for std::system: in single quotes for the
// POSIX shell; in double quotes, with the system's separators, for cmd.exe.
inline std::string quoted(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::string word = "\"";
    word += std::filesystem::absolute(path).make_preferred().string();  // with its drive: cmd.exe needs one
    word += '"';
    return word;
#else
    std::string word = "'";
    word += path.string();
    word += '\'';
    return word;
#endif
}

// The start of a command that runs the rest in `dir`.
inline std::string in_folder(const std::filesystem::path& dir)
{
#ifdef _WIN32
    return "cd /d " + quoted(dir) + " && ";
#else
    return "cd " + quoted(dir) + " && ";
#endif
}

// Runs `command` with std::system: the exit status of its program, or -1 when
// it did not exit normally (a signal ended it).
inline int system_status(const std::string& command)
{
#ifdef _WIN32
    // cmd.exe ends with the program's own exit status, which for our tools is
    // 0 to 2, or an NTSTATUS (0xC0000005 and the like) after a crash. -1 is the
    // C library's word that it could not start cmd.exe: under Wine on a loaded
    // machine that happens now and then (two of 515 tests once, both with no
    // output at all), and such a start is made again, three times at most.
    int raw = std::system(command.c_str());
    for (int again = 0; raw == -1 && again < 3; ++again) raw = std::system(command.c_str());
    return raw;
#else
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

// The command that runs the built program: the program itself, or under the
// command that QUORVANE_RUNNER names (the memcheck test sets it to valgrind).
inline std::string program_command()
{
    const char* runner = std::getenv("QUORVANE_RUNNER");
    return (runner != nullptr && *runner != '\0' ? std::string(runner) + " " : std::string()) + quoted(QUORVANE_EXE);
}

// Runs the built program in `dir` with `answers` on standard input (not a terminal).
inline run_result run_quorvane(const scratch_dir& dir, const std::string& answers)
{
    write_file(dir / ".answers", answers);
    const std::string command = in_folder(dir.path()) + program_command() + " < .answers > .transcript 2> .errors";
    run_result result;
    result.status = system_status(command);
    result.transcript = read_file(dir / ".transcript");
    std::filesystem::remove(dir / ".answers");
    std::filesystem::remove(dir / ".transcript");
    std::filesystem::remove(dir / ".errors");
    return result;
}

struct tool_result {
    int status;       // exit status, or -1 when the program did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the built tool `exe` in `cwd` with `args` (quoted by the caller where
// needed). Its standard output and error go to files beside the folder, so
// that the folder holds only what the tool wrote.
// `before` is a command of the shell run first in the same folder, "" for none
// (a memory cap: "ulimit -v 500000 && ").
inline tool_result run_tool(const char* exe, const scratch_dir& cwd, const std::string& args,
                            const std::string& before = "")
{
    const std::string stem = cwd.path().filename().string();
    const auto out = cwd.path().parent_path() / (".tool-out-" + stem);
    const auto err = cwd.path().parent_path() / (".tool-err-" + stem);
    const std::string command =
        in_folder(cwd.path()) + before + quoted(exe) + " " + args + " > " + quoted(out) + " 2> " + quoted(err);
    tool_result r{system_status(command), read_file(out), read_file(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

// The names of the files in `dir`.
inline std::set<std::string> files_in(const scratch_dir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

// Empty when `text` is UTF-8 that holds only characters XML allows (tab, line
// feed, carriage return, U+0020 to U+D7FF, U+E000 to U+FFFD, U+10000 to
// U+10FFFF); else the byte where it is not. Each sequence is decoded by its
// bits and refused when a shorter one would hold its code point (overlong).
inline std::string utf8_xml_fault(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return "not UTF-8 at byte " + std::to_string(i);
        unsigned long cp = n == 1 ? lead : lead & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned b = static_cast<unsigned char>(text[i + k]);
            if ((b >> 6) != 0x2) return "not UTF-8 at byte " + std::to_string(i + k);
            cp = (cp << 6) | (b & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n]) return "an overlong sequence at byte " + std::to_string(i);
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!allowed) return "a character XML does not allow at byte " + std::to_string(i);
        i += n;
    }
    return "";
}

// Empty when `xml` is well-formed as far as an SVG file needs it: UTF-8 of the
// characters XML allows (utf8_xml_fault), a declaration and comments, properly
// nested elements, attributes name="value" without '<', and text without '<'
// or a bare '&'; else what is wrong and where.
inline std::string xml_fault(const std::string& xml)
{
    if (std::string fault = utf8_xml_fault(xml); !fault.empty()) return fault;
    std::vector<std::string> open;
    std::size_t i = 0, roots = 0;
    const auto where = [&](const char* what) { return std::string(what) + " at byte " + std::to_string(i); };
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' || c == '.';
    };
    while (i < xml.size()) {
        if (xml[i] == '&') {
            const std::size_t end = xml.find(';', i);
            const std::string ref = end == std::string::npos ? "" : xml.substr(i + 1, end - i - 1);
            if (ref != "amp" && ref != "lt" && ref != "gt" && ref != "quot" && ref != "apos" && ref.rfind('#', 0) != 0) {
                return where("bare '&'");
            }
            i = end + 1;
            continue;
        }
        if (xml[i] != '<') {
            if (open.empty() && std::isspace(static_cast<unsigned char>(xml[i])) == 0) return where("text outside the root");
            ++i;
            continue;
        }
        if (xml.compare(i, 5, "<?xml") == 0) {
            if (i != 0) return where("declaration not at the start");
            const std::size_t end = xml.find("?>", i);
            if (end == std::string::npos) return where("unclosed declaration");
            i = end + 2;
            continue;
        }
        if (xml.compare(i, 4, "<!--") == 0) {
            const std::size_t end = xml.find("-->", i);
            if (end == std::string::npos) return where("unclosed comment");
            i = end + 3;
            continue;
        }
        const bool closing = xml.compare(i, 2, "</") == 0;
        i += closing ? 2 : 1;
        std::size_t start = i;
        while (i < xml.size() && name_char(xml[i])) ++i;
        const std::string name = xml.substr(start, i - start);
        if (name.empty()) return where("tag without a name");
        if (closing) {
            while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i])) != 0) ++i;
            if (i >= xml.size() || xml[i] != '>') return where("malformed end tag");
            if (open.empty() || open.back() != name) return where(("end tag </" + name + "> does not match").c_str());
            open.pop_back();
            ++i;
            continue;
        }
        std::vector<std::string> attributes;
        for (;;) {
            while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i])) != 0) ++i;
            if (i >= xml.size()) return where("unclosed tag");
            if (xml[i] == '>' || xml.compare(i, 2, "/>") == 0) break;
            start = i;
            while (i < xml.size() && name_char(xml[i])) ++i;
            const std::string attribute = xml.substr(start, i - start);
            if (attribute.empty() || i >= xml.size() || xml[i] != '=') return where("malformed attribute");
            for (const auto& seen : attributes) {
                if (seen == attribute) return where("repeated attribute");
            }
            attributes.push_back(attribute);
            ++i;
            if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return where("unquoted attribute value");
            const std::size_t end = xml.find(xml[i], i + 1);
            if (end == std::string::npos) return where("unclosed attribute value");
            if (xml.substr(i + 1, end - i - 1).find('<') != std::string::npos) return where("'<' in an attribute value");
            i = end + 1;
        }
        if (open.empty() && ++roots > 1) return where("second root element");
        if (xml[i] == '>') {
            open.push_back(name);
            ++i;
        } else {
            i += 2;
        }
    }
    if (!open.empty()) return "element <" + open.back() + "> never closed";
    if (roots == 0) return "no root element";
    return "";
}

}  // namespace qv::test
