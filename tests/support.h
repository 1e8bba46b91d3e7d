// Helpers shared by the tests: zeroed states, files with given content, and
// runs of the built program in a scratch folder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace qv::test
