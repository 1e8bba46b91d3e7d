// The console layer's count of the processors a process may use: the tools'
// default worker counts come from it.
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

#include "console.h"

#if defined(__linux__)
#include <sched.h>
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

// The number of this process exists; one above every number that Linux
// (at most 2^22) and Windows give does not: the writer's debris of a process
// that no longer exists is told by it.
TEST(process_exists, this_process_and_none)
{
    EXPECT_TRUE(qv::process_exists(qv::process_id()));
    EXPECT_FALSE(qv::process_exists(0x7ffffff0UL));
    EXPECT_FALSE(qv::process_exists(0));
}
