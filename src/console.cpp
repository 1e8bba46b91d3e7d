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
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

namespace {

void (*interrupt_cleanup)() = nullptr;

// Runs in a thread that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (interrupt_cleanup != nullptr) interrupt_cleanup();
        // 0xC000013A = STATUS_CONTROL_C_EXIT, the status of a process ended by Ctrl-C.
        ExitProcess(0xC000013AU);
    default:
        return FALSE;
    }
}

}  // namespace

void guard_process(void (*cleanup)())
{
    interrupt_cleanup = cleanup;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

unsigned long process_id() { return GetCurrentProcessId(); }

bool process_exists(unsigned long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) == 0 || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

#else

namespace {

termios saved_mode;
volatile std::sig_atomic_t mode_changed = 0;

// A signal that ends the process during the wait puts the terminal back first.
extern "C" void restore_and_reraise(int sig)
{
    if (mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    std::signal(sig, SIG_DFL);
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
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    mode_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        char key;
        while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {}
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    mode_changed = 0;
    for (int k = 0; k < 4; ++k) sigaction(signals[k], &previous[k], nullptr);
}

namespace {

void (*interrupt_cleanup)() = nullptr;

// The signals that end a process by request.
sigset_t interrupts()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The thread that takes the interrupts: the first one runs the cleanup, then
// ends the process with that signal, its default action restored and the
// signal unblocked in this thread alone.
void* watch_interrupts(void*)
{
    const sigset_t set = interrupts();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    if (mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    if (interrupt_cleanup != nullptr) interrupt_cleanup();
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_kill(pthread_self(), sig);
    _exit(128 + sig);  // not reached: the signal ends the process
}

}  // namespace

void guard_process(void (*cleanup)())
{
    // Closed standard streams first: nothing else may take their numbers.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    interrupt_cleanup = cleanup;
    // Blocked here, before any other thread: every thread made later inherits the mask.
    const sigset_t set = interrupts();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, watch_interrupts, nullptr) == 0) {
        pthread_detach(watcher);
    } else {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no watcher: the signals end the process as before
    }
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

bool process_exists(unsigned long pid)
{
    if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

#endif

bool same_file(const char* path_a, const char* path_b)
{
    std::error_code ec;
    const bool same = std::filesystem::equivalent(path_a, path_b, ec);
    return !ec && same;
}

bool file_identity(const char* path, unsigned long long& device, unsigned long long& index)
{
#ifdef _WIN32
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return false;
    device = info.dwVolumeSerialNumber;
    index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
#else
    struct stat st;
    if (stat(path, &st) != 0) return false;
    device = static_cast<unsigned long long>(st.st_dev);
    index = static_cast<unsigned long long>(st.st_ino);
    return true;
#endif
}

void prefer_large_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // madvise takes whole pages: the pages that lie wholly inside.
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || p == nullptr) return;
    const auto size = static_cast<std::uintptr_t>(page);
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + size - 1) / size * size;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / size * size;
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
    if (pages > 0 && page > 0) bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto cap = static_cast<unsigned long long>(limit.rlim_cur);
        bytes = bytes == 0 ? cap : std::min(bytes, cap);
    }
    return bytes;
#endif
}

}  // namespace qv
