// run_stats: CPU time and page faults of whole program runs, measured by the
// kernel for the child process alone (no shell in between), with the programs
// taking turns so that a change in the machine's load touches all alike.
//
//     run_stats RUNS INPUT PROGRAM [PROGRAM ...]
//
// Each run of each program reads INPUT on its standard input, its output goes
// to /dev/null. Prints per program the median and the least CPU time (user +
// system, ms) and the median count of minor page faults. POSIX only: a tool of
// the benchmark folder, not of the product.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct sample {
    double cpu_ms;
    long faults;
};

sample run_once(const char* program, const char* input)
{
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        const int in = open(input, O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) >= 126) {
        std::fprintf(stderr, "run_stats: %s did not run (status %d)\n", program, status);
        std::exit(1);
    }
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3; };
    return {ms(use.ru_utime) + ms(use.ru_stime), use.ru_minflt};
}

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: run_stats RUNS INPUT PROGRAM [PROGRAM ...]\n", stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char* input = argv[2];
    const int programs = argc - 3;
    std::vector<std::vector<double>> cpu(static_cast<std::size_t>(programs));
    std::vector<std::vector<long>> faults(static_cast<std::size_t>(programs));
    for (int r = 0; r < runs; ++r) {
        for (int p = 0; p < programs; ++p) {
            const sample s = run_once(argv[3 + p], input);
            cpu[static_cast<std::size_t>(p)].push_back(s.cpu_ms);
            faults[static_cast<std::size_t>(p)].push_back(s.faults);
        }
    }
    std::printf("%-40s %12s %12s %14s\n", "program", "median ms", "least ms", "page faults");
    for (int p = 0; p < programs; ++p) {
        const auto k = static_cast<std::size_t>(p);
        std::printf("%-40s %12.2f %12.2f %14ld\n", argv[3 + p], median(cpu[k]),
                    *std::min_element(cpu[k].begin(), cpu[k].end()), median(faults[k]));
    }
}
