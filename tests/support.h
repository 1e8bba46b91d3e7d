// Helpers shared by the tests: zeroed states, files with given content, runs
// of the built program in a scratch folder, exact message patterns and a small
// checker of XML well-formedness.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "state.h"

namespace qv::test {

// Names parameterised cases after the `name` field of their row.
struct case_name {
    template <class Info>
    std::string operator()(const Info& row) const { return row.param.name; }
};

// An anonymous file holding `content`, positioned at its start.
inline std::FILE* file_with(const std::string& content)
{
    std::FILE* file = std::tmpfile();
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

inline std::string read_file(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

inline void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Inside a death test: sends standard output to standard error, where the
// death test's pattern looks for the message.
inline void stdout_to_stderr()
{
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// A scratch folder of its own for one test, removed afterwards.
class scratch_dir {
public:
    scratch_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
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

// The command that runs the built program: the program itself, or under the
// command that QUORVANE_RUNNER names (the memcheck test sets it to valgrind).
inline std::string program_command()
{
    const char* runner = std::getenv("QUORVANE_RUNNER");
    return (runner != nullptr && *runner != '\0' ? std::string(runner) + " " : std::string()) + "'" QUORVANE_EXE "'";
}

// Runs the built program in `dir` with `answers` on standard input (not a terminal).
inline run_result run_quorvane(const scratch_dir& dir, const std::string& answers)
{
    write_file(dir / ".answers", answers);
    const std::string command = "cd '" + dir.path().string() + "' && " + program_command() +
                                " < .answers > .transcript 2> .errors";
    const int raw = std::system(command.c_str());
    run_result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.transcript = read_file(dir / ".transcript");
    std::filesystem::remove(dir / ".answers");
    std::filesystem::remove(dir / ".transcript");
    std::filesystem::remove(dir / ".errors");
    return result;
}

// `text` with every character that is special in a POSIX extended regular
// expression escaped: a death test's pattern that matches the text exactly.
inline std::string exact_pattern(const std::string& text)
{
    std::string out = "^";
    for (char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

// Empty when `xml` is well-formed as far as an SVG file needs it: a declaration
// and comments, properly nested elements, attributes name="value" without '<',
// and text without '<' or a bare '&'; else what is wrong and where.
inline std::string xml_fault(const std::string& xml)
{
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
