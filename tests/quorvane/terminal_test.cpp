// The program on a pseudo-terminal, as a person runs it: answers typed, one
// key without Enter at the end, the key not echoed, the terminal's mode as it
// was before, also when the run is interrupted with Ctrl-C.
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
#include <string>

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
