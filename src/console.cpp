/*
 * Puts one set of functions over two systems, with the Windows or the POSIX bodies chosen at
 * compile time. Most are single queries that keep nothing between calls and turn a system failure
 * into a plain answer: false, 0 or a fallback. The POSIX key wait is the exception: it shares the
 * saved terminal mode and a flag with a signal handler, so the order of its steps matters.
 */
#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace qv {

#ifdef _WIN32

namespace {

// A console, not merely a character device: _isatty is true for NUL as well,
// where _getch would wait for a key that nobody can press.
bool is_console(DWORD handle)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(handle), &mode) != 0;
}

}  // namespace

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }

bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

void binary_stdin() { (void)_setmode(_fileno(stdin), _O_BINARY); }

void wait_key()
{
    if (stdin_is_terminal()) (void)_getch();
}

#else

namespace {

termios saved_mode;
// The handler may run between any two steps of wait_key, hence a type that can be read whole
// there.
volatile std::sig_atomic_t mode_changed = 0;

// A signal that ends the process during the wait puts the terminal back first.
extern "C" void restore_and_reraise(int sig)
{
    if (mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    std::signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one is delivered on return, and the
    // process ends by the signal's default action.
    std::raise(sig);
}

}  // namespace

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void binary_stdin() {}

void wait_key()
{
    if (!stdin_is_terminal() || tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;

    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[4];
    for (int k = 0; k < 4; ++k) sigaction(signals[k], &action, &previous[k]);

    termios raw = saved_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // read blocks until one byte is there, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Set before the mode changes: a signal in between merely restores an unchanged mode, while
    // the other order could leave the terminal without echo.
    mode_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        char key;
        while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {}
    }
    // The mode goes back while the handlers still stand, then the flag, then the previous
    // handlers.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    mode_changed = 0;
    for (int k = 0; k < 4; ++k) sigaction(signals[k], &previous[k], nullptr);
}

#endif

bool same_file(const char* path_a, const char* path_b)
{
    std::error_code ec;
    const bool same = std::filesystem::equivalent(path_a, path_b, ec);
    // A path that cannot be examined counts as a different file.
    return !ec && same;
}

void prefer_large_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // madvise takes whole pages: the pages that lie wholly inside.
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || p == nullptr) return;
    const auto size = static_cast<std::uintptr_t>(page);
    // With 4096-byte pages, p = 5000 and bytes = 10000 give begin 8192 and end 12288: one page.
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + size - 1) / size * size;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / size * size;
    // A range holding no whole page can give end < begin, where the unsigned difference would
    // wrap.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

unsigned usable_processors()
{
    unsigned n = 0;
#if defined(_WIN32)
    // The mask covers the process's processor group (up to 64 processors).
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        // Each step clears the lowest set bit: 1011, 1010, 1000, 0 counts 3.
        for (; process != 0; process &= process - 1) ++n;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (n == 0) n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

unsigned long long usable_memory()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) return 0;
    return std::min<unsigned long long>(status.ullTotalPhys, status.ullTotalVirtual);
#else
    unsigned long long bytes = 0;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // Widened before multiplying, since the product can exceed a 32-bit long.
    if (pages > 0 && page > 0) bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto cap = static_cast<unsigned long long>(limit.rlim_cur);
        // Here 0 means unknown, so the limit then stands alone.
        bytes = bytes == 0 ? cap : std::min(bytes, cap);
    }
    return bytes;
#endif
}

}  // namespace qv
