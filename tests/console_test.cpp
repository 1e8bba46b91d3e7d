// The console layer's count of the processors a process may use (the tools'
// default worker counts come from it) and of the memory it may use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "console.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

TEST(usable_processors, at_least_one_and_no_more_than_the_machine_has)
{
    const unsigned n = qv::usable_processors();
    EXPECT_GE(n, 1u);
    if (std::thread::hardware_concurrency() > 0) {
        EXPECT_LE(n, std::thread::hardware_concurrency());
    }
}

#if defined(__linux__)
// A process held to one core (taskset, a container's cpuset) gets one worker,
// whatever the machine has: more would share that core and split the work
// into more pieces than it runs at once.
TEST(usable_processors, follow_the_affinity_mask)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::size_t first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) ++first;
    ASSERT_LT(first, std::size_t{CPU_SETSIZE});
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned held = qv::usable_processors();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(qv::usable_processors(), static_cast<unsigned>(CPU_COUNT(&before)));
}
#endif

// The memory a process may use: the machine's, or the cap on its address
// space where one binds (set in a child of its own: the cap binds root too,
// and stays out of the other tests). The shock's and the record's checks
// before the work come from it.
TEST(usable_memory, the_machine_s_or_the_cap)
{
    const unsigned long long machine = qv::usable_memory();
    EXPECT_GT(machine, 1ull << 20);
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    const unsigned long long cap = 300ull << 20;
    const auto capped = [cap, machine] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = cap;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
        std::exit(qv::usable_memory() == std::min(cap, machine) ? 0 : 4);
    };
    EXPECT_EXIT(capped(), ::testing::ExitedWithCode(0), "");
#endif
}
