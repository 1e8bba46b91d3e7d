// The in-process harness of the fuzz targets: one run of the program on a
// fresh zeroed state in a scratch folder of its own, with the answers on
// standard input and the transcript on standard output taken from files, and
// the check that the run ended in one of its two ways:
//
//   status 0: the transcript ends with the closing texts, "psd.out" and the VRS
//             file hold last+1 rows "\n %12.4g %12.4g" of finite numbers and
//             "srs.int" last rows "  %10.5g \t %10.5g \n" of finite numbers;
//   status 1: the transcript ends with an error message line and the key
//             press line, and no file holds "nan" or "inf".
//
// Either way the input file is byte-for-byte what it was, every file that
// the run did not open for writing is untouched, and no other file is left
// (no temporary file); after status 1 every file of the folder is as it was. A broken property aborts,
// which the fuzzer reports like a crash.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "state.h"
#include "text_mode.h"

namespace qv::fuzz {

// Thrown by end_run in place of the end of the process: the harness's own
// definition of end_process (harness.cpp), which the fuzz targets link in
// place of the programs' std::exit.
struct run_ended {
    int status;
};

[[noreturn]] inline void broken(const char* property, const std::string& detail)
{
    std::fprintf(stderr, "\nfuzz harness: %s\n%s\n", property, detail.c_str());
    std::abort();
}

inline void require(bool holds, const char* property, const std::string& detail = "")
{
    if (!holds) broken(property, detail);
}

inline std::string read_all(const char* name)
{
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

inline void write_all(const char* name, std::string_view text)
{
    std::FILE* file = std::fopen(name, "wb");
    require(file != nullptr, "the harness could not write a file", name);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// The scratch folder, made once per process and entered; removed at exit.
inline void enter_scratch_folder()
{
    static std::string folder;
    if (!folder.empty()) return;
    std::random_device seed;
    std::error_code fault;
    for (int tries = 0; folder.empty() && tries < 100; ++tries) {
        const auto path = std::filesystem::temp_directory_path() / ("quorvane-fuzz-" + std::to_string(seed()));
        if (std::filesystem::create_directory(path, fault)) folder = path.string();
    }
    require(!folder.empty(), "the harness could not make its scratch folder");
    std::filesystem::current_path(folder, fault);
    require(!fault, "the harness could not enter its scratch folder");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
}

constexpr const char* answers_file = ".answers";
constexpr const char* transcript_file = ".transcript";

// Empties the scratch folder and writes `files` into it.
inline void lay_out(const std::map<std::string, std::string>& files)
{
    // The answers and the transcript stay (standard input and output are open
    // on them, and Windows removes no open file): each run writes them anew.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name != answers_file && name != transcript_file) std::filesystem::remove_all(entry.path());
    }
    for (const auto& [name, content] : files) write_all(name.c_str(), content);
}

constexpr const char* key_press = "\n\n Press any key to exit.\n\n";

// One run of `steps` on a fresh zeroed state with `answers` on standard input.
// Returns the exit status; the input file, if left open, is closed.
template <class Steps>
int run_steps(analysis_state& st, std::string_view answers, Steps steps)
{
    write_all(answers_file, answers);
    require(std::freopen(answers_file, "rb", stdin) != nullptr, "the harness could not redirect stdin");
    require(std::freopen(transcript_file, "wb", stdout) != nullptr, "the harness could not redirect stdout");
    int status = -1;
    try {
        steps(st);
    } catch (const run_ended& ending) {
        status = ending.status;
    }
    std::fflush(stdout);
    // The input, when the run ended before the reader closed it. The result
    // files' streams are the result writer's: the ending of the run (end_run)
    // or commit_outputs closed them.
    if (st.pFile[0] != nullptr) std::fclose(st.pFile[0]);
    st.pFile[0] = nullptr;
    return status;
}

inline bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

inline bool holds_non_finite(const std::string& text)
{
    for (const char* word : {"nan", "inf", "NAN", "INF"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

// Checks a result file of `rows` rows, two finite numbers each: the rows of
// "psd.out" and the VRS file, "\n %12.4g %12.4g", with the line break before
// the row, or those of the trace, "  %10.5g \t %10.5g \n", with it after. Each
// row re-printed from the numbers it holds gives the same text.
inline void check_rows(const std::string& name, const std::string& text, long rows, bool break_before)
{
    std::string lines = text;
    if (break_before) {
        require(text.empty() || text.front() == '\n', "a result file does not begin with a line break", name);
        if (!lines.empty()) lines.erase(0, 1);
    } else {
        require(text.empty() || text.back() == '\n', "the trace does not end with a line break", name);
        if (!lines.empty()) lines.pop_back();
    }
    long count = 0;
    for (std::size_t at = 0; !text.empty() && at <= lines.size(); ++count) {
        std::size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        const std::string row = lines.substr(at, end - at);
        const std::string shown = name + ", row " + std::to_string(count + 1) + ": \"" + row + "\"";
        double x = 0, y = 0;
        require(std::sscanf(row.c_str(), "%lf %lf", &x, &y) == 2, "a result row does not hold two numbers", shown);
        require(std::isfinite(x) && std::isfinite(y), "a result row holds a value that is not finite", shown);
        char again[128];
        if (break_before) {
            std::snprintf(again, sizeof again, "\n %12.4g %12.4g", x, y);
        } else {
            std::snprintf(again, sizeof again, "  %10.5g \t %10.5g \n", x, y);
        }
        require((break_before ? "\n" + row : row + "\n") == again, "a result row is not in its format", shown);
        at = end + 1;
    }
    require(count == rows, "a result file holds the wrong number of rows",
            name + ": " + std::to_string(count) + " rows, " + std::to_string(rows) + " expected");
}

// The files of the scratch folder, by name.
inline std::map<std::string, std::string> folder_files()
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name == answers_file || name == transcript_file) continue;
        files[name] = entry.is_regular_file() ? read_all(name.c_str()) : "<not a file>";
    }
    return files;
}

// The two endings, for a run that ended with `status` (synthesised: whether
// the synthesis and the result rows were part of the run).
inline void check_ending(const analysis_state& st, int status, bool synthesised,
                         const std::map<std::string, std::string>& before, const std::string& input_name)
{
    const std::string transcript = read_all(transcript_file);
    const auto after = folder_files();

    require(after.count(input_name) == 1 && after.at(input_name) == before.at(input_name),
            "the input file changed", input_name);
    for (const auto& [name, content] : before) {
        const bool opened = name == st.filename[1] || name == st.filename[2] || name == st.filename[3];
        if (!opened) require(after.count(name) == 1 && after.at(name) == content, "a file not written changed", name);
    }
    for (const auto& [name, content] : after) {
        const bool opened = name == st.filename[1] || name == st.filename[2] || name == st.filename[3];
        require(before.count(name) == 1 || (status != 1 && opened), "a file was left behind", name);
        if (before.count(name) == 0 || opened) {
            require(!holds_non_finite(content), "a file written holds nan or inf", name + ":\n" + content);
        }
    }

    if (status == 1) {
        require(after == before, "a refused run changed the files of the folder", transcript);
        require(ends_with(transcript, key_press), "the run ended without the key press line", transcript);
        const std::string before_key = transcript.substr(0, transcript.size() - std::strlen(key_press));
        const std::size_t message = before_key.rfind("\n\n ");
        require(message != std::string::npos && ends_with(before_key, "\n") &&
                    before_key.find('\n', message + 3) == before_key.size() - 1,
                "the error ending has no message line", transcript);
        const std::string line = before_key.substr(message + 3);
        require(line.rfind("Input Error. ", 0) == 0 || line.rfind("Output Error. ", 0) == 0 ||
                    line.rfind("Calculation Error. ", 0) == 0,
                "the error message is not an Input, Output or Calculation Error", transcript);
        return;
    }
    require(status == 0 || (status == -1 && !synthesised), "the run ended with an unexpected status",
            std::to_string(status));

    // The trace: rows for grid points 1 to last, written before the synthesis.
    require(st.last >= 1 && st.last < capacity, "the grid index is out of range", std::to_string(st.last));
    check_rows("srs.int", test::text_of(read_all("srs.int")), st.last, false);
    if (!synthesised) return;

    require(ends_with(transcript, std::string("3-sigma accel (G) \n\n") + key_press),
            "the completed run does not end with the closing texts", transcript);
    check_rows("psd.out", test::text_of(read_all("psd.out")), st.last + 1, true);
    check_rows(st.filename[2], test::text_of(read_all(st.filename[2])), st.last + 1, true);
}

}  // namespace qv::fuzz
