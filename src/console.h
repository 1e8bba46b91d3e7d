// The console layer: the few calls that differ between POSIX and Windows (the
// terminal tests, the single key press, file identity, the memory hint for
// large arrays, the processors the process may use), and nothing else.
#pragma once

#include <cstddef>

// printf-style checking of the message writers. On mingw-w64, libstdc++ has
// the C library's printf family replaced by mingw's own C99 implementation
// (__USE_MINGW_ANSI_STDIO), whose conversions and digits match glibc's; the
// plain printf archetype would check against Microsoft's rules instead and
// refuse %zu, so the GNU archetype is named there.
#if defined(__MINGW32__)
#define QV_PRINTF_LIKE __attribute__((format(gnu_printf, 1, 2)))
#define QV_VPRINTF_LIKE __attribute__((format(gnu_printf, 1, 0)))
#elif defined(__GNUC__)
#define QV_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#define QV_VPRINTF_LIKE __attribute__((format(printf, 1, 0)))
#else
#define QV_PRINTF_LIKE
#define QV_VPRINTF_LIKE
#endif

namespace qv {

// True when standard input is an interactive terminal.
bool stdin_is_terminal();

// True when standard error is an interactive terminal (where a progress line
// that rewrites itself can be shown).
bool stderr_is_terminal();

// Waits for one key press on the terminal, without echo and without Enter.
// With standard input not a terminal there is nobody to press a key: returns at once.
void wait_key();

// Reads standard input in binary mode (Windows' text mode would end it at a
// Ctrl-Z byte and drop the carriage returns).
void binary_stdin();

// True when both paths name one existing file (links and other spellings included).
bool same_file(const char* path_a, const char* path_b);

// Asks the system to back the memory [p, p + bytes) with large pages where it
// can (Linux's transparent huge pages, where they are left to the program): a
// large array written for the first time then takes a page fault every 2 MiB
// instead of every 4 KiB. A hint alone, with no effect on the contents;
// nothing elsewhere.
void prefer_large_pages(void* p, std::size_t bytes);

// The processors that this process may run on, 1 at least: the affinity mask
// where the system has one (a process started by taskset, or in a container
// given some of the machine's cores, gets one worker per core it has, not
// per core of the machine), else std::thread::hardware_concurrency().
unsigned usable_processors();

// The bytes of memory that this process may hope to have: the machine's
// physical memory, or less where a limit binds the process (RLIMIT_AS, as
// `prlimit --as` or `ulimit -v` sets it; on Windows the lower of the
// physical memory and the address space). 0 when the system does not say.
unsigned long long usable_memory();

}  // namespace qv
