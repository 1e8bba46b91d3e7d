// How the five built tools end when the run is cut short or its surroundings
// fail: an interrupt (SIGINT, SIGTERM) or a SIGKILL at a random point of the
// work or of the commit, a standard output that takes nothing, result files
// that are one file, names as long as a folder takes. Each leaves the folder
// with the earlier set or the new one whole, and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support.h"

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::scratch_dir;

const std::string srs_text = "100 50\n2000 2000\n10000 2000\n";

// The files of `dir` (its folders' files under "sub/name") and their bytes.
std::map<std::string, std::string> files_of(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).generic_string()] = test::read_bytes(entry.path());
    }
    return files;
}

// The names in `dir` that the writer makes for itself, or that an earlier
// writer made ("NAME.part-XXXXXXXX", "NAME.old-XXXXXXXX").
[[maybe_unused]] std::vector<std::string> debris_in(const fs::path& dir)
{
    std::vector<std::string> debris;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".qv-", 0) == 0 || name.find(".part-") != std::string::npos ||
            name.find(".old-") != std::string::npos) {
            debris.push_back(name);
        }
    }
    return debris;
}

// The acceleration record of `channels` damped sines (one header line).
std::string record_text(int channels, int samples)
{
    std::string text = "time";
    for (int c = 0; c < channels; ++c) text += " ch" + std::to_string(c + 1);
    text += '\n';
    char cell[32];
    for (int i = 0; i < samples; ++i) {
        const double t = i / 20000.0;
        std::snprintf(cell, sizeof cell, "%.6g", t);
        text += cell;
        for (int c = 0; c < channels; ++c) {
            std::snprintf(cell, sizeof cell, " %.4g", std::sin(6.283185307179586 * (100 + c) * t) * std::exp(-50 * t));
            text += cell;
        }
        text += '\n';
    }
    return text;
}

// Outputs that are one file: refused before the work, with the command-line
// tools' usage status (2) and the dialogue's Output Error; nothing written.
// Hard links on every platform, symbolic links on POSIX.
TEST(outputs, that_are_one_file_are_refused_before_the_work)
{
    struct row {
        const char* name;
        const char* exe;
        bool symbolic;
        const char* existing;  // the file that the link names ("new.txt": one not yet made)
        const char* link;
        std::string args;
        int status;
        std::string err;
    };
    const auto usage = [](const char* tool, const std::string& message) {
        return "quorvane-" + std::string(tool) + ": " + message + "\nTry 'quorvane-" + tool +
               " --help' for more information.\n";
    };
    std::vector<row> rows = {
        {"srs_two_channels", QUORVANE_SRS_EXE, false, "out/ch2_srs.txt", "out/ch1_srs.txt", "--output-dir out rec.csv", 2,
         usage("srs", (fs::path("out") / "ch1_srs.txt").string() + " and " + (fs::path("out") / "ch2_srs.txt").string() +
                          " are one file: give each output a file of its own")},
        {"report_envelope_is_psd", QUORVANE_REPORT_EXE, false, "psd.out", "psd_breakpoints.out", "--no-plot", 2,
         usage("report", "psd_breakpoints.out would overwrite psd.out")},
        {"report_default_plot_is_psd", QUORVANE_REPORT_EXE, false, "psd.out", "report.svg", "", 2,
         usage("report", "report.svg would overwrite psd.out")},
        {"profile_output_is_input", QUORVANE_PROFILE_EXE, false, "srs.txt", "o.txt", "--duration 60 -o o.txt srs.txt", 2,
         usage("profile", "o.txt: is the SRS file; give another output name")},
        {"profile_plot_is_output", QUORVANE_PROFILE_EXE, false, "o.txt", "p.svg",
         "--duration 60 -o o.txt --plot p.svg srs.txt", 2,
         usage("profile", "o.txt and p.svg are one file: give each output a file of its own")},
        {"shock_plot_is_history", QUORVANE_SHOCK_EXE, false, "h.txt", "p.svg", "-o h.txt --plot p.svg srs.txt", 2,
         usage("shock", "p.svg is named twice as an output")},
    };
#ifndef _WIN32
    rows.push_back({"report_envelope_links_to_psd", QUORVANE_REPORT_EXE, true, "psd.out", "psd_breakpoints.out",
                    "--no-plot", 2, usage("report", "psd_breakpoints.out would overwrite psd.out")});
    rows.push_back({"profile_plot_links_to_new_output", QUORVANE_PROFILE_EXE, true, "new.txt", "p.svg",
                    "--duration 60 -o new.txt --plot p.svg srs.txt", 2,
                    usage("profile", "new.txt and p.svg are one file: give each output a file of its own")});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        test::write_file(dir / "srs.txt", srs_text);
        ASSERT_EQ(test::run_quorvane(dir, "srs.txt\n1\n1\n0.05\n").status, 0);
        test::write_file(dir / "rec.csv", record_text(2, 50));
        fs::create_directory(dir / "out");
        if (std::string(r.existing) != "new.txt" && !fs::exists(dir / r.existing)) {
            test::write_file(dir / r.existing, "earlier\n");
        }
        if (r.symbolic) {
            fs::create_symlink(fs::path(r.existing).filename(), dir / r.link);
        } else {
            fs::create_hard_link(dir / r.existing, dir / r.link);
        }
        const auto before = files_of(dir.path());
        const test::tool_result got = test::run_tool(r.exe, dir, r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(files_of(dir.path()), before);
    }
}

// The dialogue's result files psd.out and srs.int as one file: the trace of
// the SRS would take the PSD's place. Its own ending: the Output Error line,
// the key press, status 1, no file changed.
TEST(outputs, the_dialogue_refuses_result_files_that_are_one)
{
    std::vector<bool> kinds = {false};
#ifndef _WIN32
    kinds.push_back(true);
#endif
    for (const bool symbolic : kinds) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        scratch_dir dir;
        test::write_file(dir / "srs.txt", srs_text);
        test::write_file(dir / "srs.int", "earlier\n");
        if (symbolic) {
            fs::create_symlink("srs.int", dir / "psd.out");
        } else {
            fs::create_hard_link(dir / "srs.int", dir / "psd.out");
        }
        const auto before = files_of(dir.path());
        const test::run_result got = test::run_quorvane(dir, "srs.txt\n1\n1\n0.05\n");
        EXPECT_EQ(got.status, 1);
        EXPECT_NE(got.transcript.find("\n\n Output Error. The output file srs.int is the output file psd.out: both would"
                                      " be written into one file. Remove the link between them, or run in another"
                                      " folder.\n\n\n Press any key to exit.\n\n"),
                  std::string::npos)
            << got.transcript;
        EXPECT_EQ(files_of(dir.path()), before);
    }
}

// Every name that a folder takes is a name a tool writes: up to 255 bytes.
TEST(outputs, names_as_long_as_a_folder_takes)
{
#ifdef _WIN32
    GTEST_SKIP() << "a name of 255 characters in a scratch folder passes Windows' 260 of a whole path";
#else
    const std::string name = std::string(251, 'n') + ".out";  // 255 bytes
    struct row {
        const char* exe;
        std::string args;
    };
    const row rows[] = {
        {QUORVANE_SRS_EXE, "-o " + name + " rec.csv"},
        {QUORVANE_PROFILE_EXE, "--duration 60 -o " + name + " srs.txt"},
        {QUORVANE_SHOCK_EXE, "--srs " + name + " srs.txt"},
        {QUORVANE_REPORT_EXE, "--plot " + name},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.exe);
        scratch_dir dir;
        test::write_file(dir / "srs.txt", srs_text);
        ASSERT_EQ(test::run_quorvane(dir, "srs.txt\n1\n1\n0.05\n").status, 0);
        test::write_file(dir / "rec.csv", record_text(1, 50));
        test::write_file(dir / name, "earlier\n");
        const test::tool_result got = test::run_tool(r.exe, dir, r.args);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_NE(test::read_bytes(dir / name), "earlier\n");
        EXPECT_EQ(debris_in(dir.path()), std::vector<std::string>{});
    }
#endif
}

#ifndef _WIN32

// A run of a built tool, started in `dir` with its standard input from `in`
// (empty: /dev/null), its standard output to descriptor `out` (-1: closed)
// and its standard error to the file `err`.
pid_t start(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir, const fs::path& in,
            int out, const fs::path& err)
{
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string folder = dir.string(), input = in.empty() ? "/dev/null" : in.string(), errors = err.string();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int i = open(input.c_str(), O_RDONLY);
        const int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || e < 0) _exit(126);
        dup2(i, 0);
        dup2(e, 2);
        if (out < 0) {
            close(1);
        } else {
            dup2(out, 1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// start() with standard output and error to /dev/null.
pid_t start_quiet(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir, const fs::path& in)
{
    const int out = open("/dev/null", O_WRONLY);
    const pid_t pid = start(exe, args, dir, in, out, "/dev/null");
    close(out);
    return pid;
}

// The exit status, or 128 + the signal that ended the process (as a shell says it).
int wait_for(pid_t pid)
{
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {}
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// A tool's run to be cut short: its arguments for the earlier set and the
// new one (which differ in their files' bytes), its answers for the dialogue.
struct cut_run {
    const char* name;
    const char* exe;
    std::vector<std::string> earlier, later;
    std::string answers_earlier, answers_later;  // the dialogue's standard input
};

std::vector<cut_run> cut_runs()
{
    return {
        {"quorvane-srs", QUORVANE_SRS_EXE, {"--output-dir", "out", "rec.csv"}, {"--q", "20", "--output-dir", "out", "rec.csv"}, "", ""},
        {"quorvane", QUORVANE_EXE, {}, {}, "srs.txt\n1\n1\n0.05\n", "srs.txt\n1\n1\n0.1\n"},
        {"quorvane-shock", QUORVANE_SHOCK_EXE, {"-o", "h.txt", "--srs", "s.txt", "--plot", "p.svg", "srs.txt"},
         {"--seed", "2", "-o", "h.txt", "--srs", "s.txt", "--plot", "p.svg", "srs.txt"}, "", ""},
    };
}

// The folder of a run: the inputs, and the earlier set written by the tool.
// Returns the files of the earlier set and of the new one, each with the inputs.
struct two_sets {
    std::map<std::string, std::string> earlier, later;
    double seconds = 0;  // of a whole run of the new set
};

two_sets make_sets(const cut_run& r, const scratch_dir& dir, const fs::path& in)
{
    const auto inputs = files_of(dir.path());
    two_sets sets;
    test::write_file(in, r.answers_later);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(start_quiet(r.exe, r.later, dir.path(), in)), 0) << r.name;
    sets.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    sets.later = files_of(dir.path());
    for (const auto& [name, bytes] : sets.later) {
        if (inputs.count(name) == 0) fs::remove(dir / name);
    }
    test::write_file(in, r.answers_earlier);
    EXPECT_EQ(wait_for(start_quiet(r.exe, r.earlier, dir.path(), in)), 0) << r.name;
    sets.earlier = files_of(dir.path());
    test::write_file(in, r.answers_later);
    return sets;
}

// The standard input of the runs in `dir`: a file beside it.
fs::path input_of(const scratch_dir& dir) { return dir.path().parent_path() / (dir.path().filename().string() + ".in"); }

// Puts the earlier set back in `dir`, with nothing else.
void restore(const scratch_dir& dir, const std::map<std::string, std::string>& files)
{
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : files) {
        fs::create_directories((dir / name).parent_path());
        std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// "earlier", "new", or what is wrong: the folder's files against the two sets.
std::string state_of(const scratch_dir& dir, const two_sets& sets)
{
    const auto debris = debris_in(dir.path());
    if (!debris.empty()) return std::to_string(debris.size()) + " temporary files or backups left, " + debris[0] + " first";
    const auto files = files_of(dir.path());
    if (files == sets.earlier) return "earlier";
    if (files == sets.later) return "new";
    std::size_t earlier = 0, later = 0;
    for (const auto& [name, bytes] : files) {
        earlier += sets.earlier.count(name) != 0 && sets.earlier.at(name) == bytes;
        later += sets.later.count(name) != 0 && sets.later.at(name) == bytes;
    }
    return "a mixed set: " + std::to_string(earlier) + " files of the earlier set, " + std::to_string(later) +
           " of the new, of " + std::to_string(files.size());
}

void write_inputs(const scratch_dir& dir)
{
    test::write_file(dir / "srs.txt", srs_text);
    test::write_file(dir / "rec.csv", record_text(600, 300));
    fs::create_directory(dir / "out");
}

// SIGINT and SIGTERM at random points of the work and of the commit (the
// delays drawn up to 1.2 times a whole run): the folder holds the earlier set
// or the new one, whole, and no temporary file. Seeded: a failure repeats.
TEST(interrupts, leave_the_earlier_set_or_the_new_one)
{
    std::mt19937 draw(27);
    for (const cut_run& r : cut_runs()) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        write_inputs(dir);
        const fs::path in = input_of(dir);
        const two_sets sets = make_sets(r, dir, in);
        std::map<std::string, int> seen;
        for (int k = 0; k < 16; ++k) {
            restore(dir, sets.earlier);
            const int sig = draw() % 2 == 0 ? SIGINT : SIGTERM;
            const double delay = std::uniform_real_distribution<double>(0, 1.2 * sets.seconds)(draw);
            const pid_t pid = start_quiet(r.exe, r.later, dir.path(), in);
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            kill(pid, sig);
            const int status = wait_for(pid);
            const std::string state = state_of(dir, sets);
            EXPECT_TRUE(state == "earlier" || state == "new")
                << "signal " << sig << " after " << delay << " s (status " << status << "): " << state;
            EXPECT_TRUE(status == 0 || status == 128 + sig) << "signal " << sig << " after " << delay << " s: status "
                                                            << status;
            ++seen[state];
        }
        std::printf("%s: %d earlier, %d new of 16 interrupted runs (a whole run %.3f s)\n", r.name, seen["earlier"],
                    seen["new"], sets.seconds);
    }
}

// SIGKILL, which no process can clean up after, at random points (mostly
// within the commit, late in the run): the next run in that folder puts a
// commit cut short back as it was and removes the temporary files.
TEST(interrupts, the_debris_of_a_sigkill_is_cleared_by_the_next_run)
{
    std::mt19937 draw(2027);
    const cut_run r = cut_runs()[0];
    scratch_dir dir;
    write_inputs(dir);
    test::write_file(dir / "one.csv", record_text(1, 50));
    const fs::path in = input_of(dir);
    const two_sets sets = make_sets(r, dir, in);
    int left = 0, in_commit = 0;
    for (int k = 0; k < 16; ++k) {
        restore(dir, sets.earlier);
        const double delay = std::uniform_real_distribution<double>(0.3, 1.1)(draw) * sets.seconds;
        const pid_t pid = start_quiet(r.exe, r.later, dir.path(), in);
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        kill(pid, SIGKILL);
        wait_for(pid);
        const auto debris = debris_in(dir.path());
        left += !debris.empty();
        in_commit += std::any_of(debris.begin(), debris.end(),
                                 [](const std::string& n) { return n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0; });
        // The next run in the folder: a small one, to a file of its own.
        EXPECT_EQ(wait_for(start_quiet(r.exe, {"-o", "out/extra.txt", "one.csv"}, dir.path(), in)), 0);
        fs::remove(dir / "out" / "extra.txt");
        const std::string state = state_of(dir, sets);
        EXPECT_TRUE(state == "earlier" || state == "new") << "killed after " << delay << " s: " << state;
    }
    std::printf("16 runs killed: %d left debris, %d of them within the commit (a whole run %.3f s)\n", left, in_commit,
                sets.seconds);
    fs::remove(in);
}

// A standard output that takes nothing: a full device, a closed descriptor,
// a pipe that nobody reads. The files are written as in a run that prints,
// and the tool ends with status 1 and the reason on standard error.
TEST(standard_output, lost_is_status_1_with_every_file_written)
{
    struct tool_run {
        const char* name;
        const char* exe;
        std::vector<std::string> args;
        std::string answers;
    };
    const tool_run runs[] = {
        {"quorvane", QUORVANE_EXE, {}, "srs.txt\n1\n1\n0.05\n"},
        {"quorvane-srs", QUORVANE_SRS_EXE, {"--plot", "p.svg", "one.csv"}, ""},
        {"quorvane-report", QUORVANE_REPORT_EXE, {}, ""},
        {"quorvane-profile", QUORVANE_PROFILE_EXE, {"--duration", "60", "srs.txt"}, ""},
        {"quorvane-shock", QUORVANE_SHOCK_EXE, {"-o", "h.txt", "srs.txt"}, ""},
    };
    enum class sink { full, closed, unread_pipe };
    const std::pair<sink, const char*> sinks[] = {
        {sink::full, "No space left on device"}, {sink::closed, "Bad file descriptor"}, {sink::unread_pipe, "Broken pipe"}};
    for (const tool_run& r : runs) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        test::write_file(dir / "srs.txt", srs_text);
        test::write_file(dir / "one.csv", record_text(1, 50));
        if (std::string(r.name) == "quorvane-report") {
            ASSERT_EQ(test::run_quorvane(dir, "srs.txt\n1\n1\n0.05\n").status, 0);
        }
        const fs::path in = input_of(dir);
        const fs::path err = dir.path().parent_path() / (dir.path().filename().string() + ".err");
        test::write_file(in, r.answers);
        const auto inputs = files_of(dir.path());
        ASSERT_EQ(wait_for(start_quiet(r.exe, r.args, dir.path(), in)), 0);
        const auto written = files_of(dir.path());
        for (const auto& [kind, reason] : sinks) {
            SCOPED_TRACE(reason);
            restore(dir, inputs);
            int out = -1;
            if (kind == sink::full) out = open("/dev/full", O_WRONLY);
            if (kind == sink::unread_pipe) {
                int ends[2];
                ASSERT_EQ(pipe(ends), 0);
                close(ends[0]);
                out = ends[1];
            }
            const int status = wait_for(start(r.exe, r.args, dir.path(), in, out, err));
            if (out >= 0) close(out);
            EXPECT_EQ(status, 1);
            const std::string said = test::read_file(err);
            const std::string tail = std::string(r.name) + ": standard output: " + reason + "\n";
            EXPECT_TRUE(said.size() >= tail.size() && said.compare(said.size() - tail.size(), tail.size(), tail) == 0)
                << said;
            EXPECT_EQ(files_of(dir.path()), written);
        }
        fs::remove(in);
        fs::remove(err);
    }
}

// --help and --version of the command-line tools: what they print lost is
// status 1 and the reason, as for a report.
TEST(standard_output, lost_help_and_version_are_status_1)
{
    const std::pair<const char*, const char*> tools[] = {{"quorvane-srs", QUORVANE_SRS_EXE},
                                                         {"quorvane-report", QUORVANE_REPORT_EXE},
                                                         {"quorvane-profile", QUORVANE_PROFILE_EXE},
                                                         {"quorvane-shock", QUORVANE_SHOCK_EXE}};
    for (const auto& [name, exe] : tools) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(name) + " " + option);
            scratch_dir dir;
            const fs::path in = input_of(dir);
            const fs::path err = dir.path().parent_path() / (dir.path().filename().string() + ".err");
            test::write_file(in, "");
            const int out = open("/dev/full", O_WRONLY);
            const int status = wait_for(start(exe, {option}, dir.path(), in, out, err));
            close(out);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(test::read_file(err), std::string(name) + ": standard output: No space left on device\n");
            fs::remove(in);
            fs::remove(err);
        }
    }
}

#endif

}  // namespace
}  // namespace qv
