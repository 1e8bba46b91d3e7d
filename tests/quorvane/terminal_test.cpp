// The program on a pseudo-terminal, as a person runs it: answers typed, one
// key without Enter at the end, the key not echoed, the terminal's mode as it
// was before, also when the run is interrupted with Ctrl-C.
#ifdef _WIN32
// Windows has no pseudo-terminal for a test to drive: the console's key press
// is tested by tests/windows/console_key_press.py, which runs the Windows
// program under Wine on a pseudo-terminal of the host.
#include <gtest/gtest.h>

TEST(terminal, pseudo_terminal_runs)
{
    GTEST_SKIP() << "a pseudo-terminal needs POSIX (fork, termios); the console's key press is tested on the host";
}
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class terminal_run {
public:
    explicit terminal_run(const test::scratch_dir& dir)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        const std::string slave_name = ptsname(master_);
        slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        tcgetattr(slave_, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int tty = open(slave_name.c_str(), O_RDWR);
            ioctl(tty, TIOCSCTTY, 0);
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(tty, 2);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            execl(QUORVANE_EXE, "quorvane", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~terminal_run()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(slave_);
        close(master_);
    }
    terminal_run(const terminal_run&) = delete;
    terminal_run& operator=(const terminal_run&) = delete;

    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads the screen until `text` has appeared on it; false after 20 s.
    bool wait_for(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            drain(100);
        }
        return true;
    }

    // Waits until the program has switched echo off (it waits for the key).
    bool wait_for_key_mode()
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (termios now{}; tcgetattr(slave_, &now) == 0 && (now.c_lflag & ECHO);) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            drain(10);
        }
        return true;
    }

    // Waits for the end of the process and returns its wait status.
    int finish()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        drain(50);
        return status;
    }

    const std::string& screen() const { return screen_; }

    bool mode_unchanged() const
    {
        termios after{};
        tcgetattr(slave_, &after);
        return after.c_iflag == before_.c_iflag && after.c_oflag == before_.c_oflag &&
               after.c_lflag == before_.c_lflag && after.c_cc[VMIN] == before_.c_cc[VMIN] &&
               after.c_cc[VTIME] == before_.c_cc[VTIME];
    }

private:
    void drain(int timeout_ms)
    {
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            screen_.append(buffer, static_cast<std::size_t>(n));
            timeout_ms = 0;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    termios before_{};
    std::string screen_;
};

const char* const srs = "10 1\n2000 20\n";

TEST(terminal, one_key_without_enter_ends_the_run_unechoed)
{
    test::scratch_dir dir;
    test::write_file(dir / "srs.txt", srs);
    terminal_run run(dir);
    ASSERT_TRUE(run.wait_for("Input filename \r\n"));
    run.type("srs.txt\r");
    ASSERT_TRUE(run.wait_for("distribution \r\n"));
    run.type("1\r1\r0.05\r");
    ASSERT_TRUE(run.wait_for("Press any key to exit.\r\n"));
    ASSERT_TRUE(run.wait_for_key_mode());
    run.type("x");
    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string& screen = run.screen();
    // After the prompt only the newline of the end: the key itself is not shown.
    EXPECT_EQ(screen.substr(screen.find("Press any key to exit.")), "Press any key to exit.\r\n\r\n");
    EXPECT_TRUE(run.mode_unchanged());
    EXPECT_NE(test::read_file(dir / "psd.out"), "<missing>");
}

// A dialogue typed answer by answer, each once its prompt is on the screen.
struct typed_run {
    const char* name;
    std::vector<std::pair<std::string, std::string>> answers;  // prompt awaited, keys typed
    int status;
    std::string ending;  // the screen from the last answer typed on
};

void PrintTo(const typed_run& row, std::ostream* os) { *os << row.name; }

class typed_runs : public ::testing::TestWithParam<typed_run> {};

TEST_P(typed_runs, end_at_one_key_with_the_mode_restored)
{
    const typed_run& r = GetParam();
    test::scratch_dir dir;
    test::write_file(dir / "srs.txt", srs);
    terminal_run run(dir);
    for (const auto& [prompt, keys] : r.answers) {
        ASSERT_TRUE(run.wait_for(prompt)) << run.screen();
        run.type(keys);
    }
    ASSERT_TRUE(run.wait_for("Press any key to exit.\r\n")) << run.screen();
    ASSERT_TRUE(run.wait_for_key_mode());
    run.type("y");
    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == r.status) << status;
    const std::string& screen = run.screen();
    const std::size_t last_answer = screen.rfind(r.answers.back().first);
    ASSERT_NE(last_answer, std::string::npos);
    EXPECT_EQ(screen.substr(last_answer + r.answers.back().first.size()), r.ending);
    EXPECT_TRUE(run.mode_unchanged());
    EXPECT_EQ(test::read_file(dir / "srs.txt"), srs);
}

// The terminal echoes each answer and shows every "\n" as "\r\n"; DEL is the
// erase key of a fresh pseudo-terminal, and erasing shows as "\b \b".
INSTANTIATE_TEST_SUITE_P(
    terminal, typed_runs,
    ::testing::Values(
        typed_run{"mistyped_method_erased_and_retyped",
                  {{"Input filename \r\n", "srs.txt\r"},
                   {"distribution \r\n", "2\x7f" "1\r"},
                   {"1= damping ratio   2= Q \r\n", "2\r"},
                   {"(typically 10) ", "10\r"}},
                  0,
                  "10\r\n\r\n\r\n number of input points = 2 \r\n"
                  "\r\n  freq[last]=    2032   lastf=    2000 \r\n\r\n\r\n last = 92 \r\n"
                  "\r\n\r\n Calculation complete. \r\n\r\n The output files are: "
                  "\r\n\r\n  Output PSD: \r\n psd.out -  freq(Hz) accel (G^2/Hz) \r\n"
                  "\r\n  VRS of output PSD: \r\n three_sigma_vrs.out -  natural frequency(Hz)  3-sigma accel (G) \r\n\r\n"
                  "\r\n\r\n Press any key to exit.\r\n\r\n"},
        typed_run{"mistyped_method_sent",
                  {{"Input filename \r\n", "srs.txt\r"}, {"distribution \r\n", "q\r"}},
                  1,
                  "q\r\n\r\n\r\n Input Error. The answer \"q\" is not a valid method. Type 1 for three sigma or 2 for"
                  " n-sigma.\r\n\r\n\r\n Press any key to exit.\r\n\r\n"},
        // Ctrl-D on an empty line ends the answers; the key press still waits for a key.
        typed_run{"ctrl_d_at_the_method_prompt",
                  {{"Input filename \r\n", "srs.txt\r"}, {"distribution \r\n", "\x04"}},
                  1,
                  "\r\n\r\n Input Error. The answers ended before the method was given.\r\n\r\n\r\n"
                  " Press any key to exit.\r\n\r\n"},
        typed_run{"stray_character_after_the_last_answer_left_unread",
                  {{"Input filename \r\n", "srs.txt\r"},
                   {"distribution \r\n", "1\r"},
                   {"1= damping ratio   2= Q \r\n", "1\r"},
                   {"(typically 0.05) ", ".05.\r"}},
                  0,
                  ".05.\r\n\r\n\r\n number of input points = 2 \r\n"
                  "\r\n  freq[last]=    2032   lastf=    2000 \r\n\r\n\r\n last = 92 \r\n"
                  "\r\n\r\n Calculation complete. \r\n\r\n The output files are: "
                  "\r\n\r\n  Output PSD: \r\n psd.out -  freq(Hz) accel (G^2/Hz) \r\n"
                  "\r\n  VRS of output PSD: \r\n three_sigma_vrs.out -  natural frequency(Hz)  3-sigma accel (G) \r\n\r\n"
                  "\r\n\r\n Press any key to exit.\r\n\r\n"}),
    test::case_name{});

TEST(terminal, ctrl_c_restores_the_mode)
{
    for (const bool at_key_press : {true, false}) {
        test::scratch_dir dir;
        test::write_file(dir / "srs.txt", srs);
        terminal_run run(dir);
        ASSERT_TRUE(run.wait_for("Input filename \r\n"));
        if (at_key_press) {
            run.type("srs.txt 1 1 0.05\r");
            ASSERT_TRUE(run.wait_for("Press any key to exit.\r\n"));
            ASSERT_TRUE(run.wait_for_key_mode());
        }
        run.type("\x03");
        const int status = run.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_TRUE(run.mode_unchanged()) << (at_key_press ? "at the key press" : "at a prompt");
    }
}

}  // namespace
}  // namespace qv
#endif
