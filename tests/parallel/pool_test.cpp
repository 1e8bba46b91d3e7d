// The one pool of worker threads: each index once, on at most the threads
// asked for, failures handed back to the caller, a loop inside a loop run
// inline, the pool alive across loops and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/pool.h"

namespace {

using qv::parallel::pool;

// Every index in [0, count) is called exactly once, for counts below, at and
// above the pool's threads, and the threads taking part are at most those
// asked for: the calling one alone when that is one.
TEST(pool, calls_each_index_once_on_at_most_the_threads_asked_for)
{
    for (const unsigned threads : {1u, 2u, 5u}) {
        pool p(threads);
        ASSERT_EQ(p.size(), threads);
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            for (const unsigned at_most : {1u, 2u, 64u}) {
                std::vector<std::atomic<int>> calls(count);
                std::mutex lock;
                std::set<std::thread::id> ids;
                p.for_each(count, [&](std::size_t i) {
                    ++calls[i];
                    // Long enough for the workers to wake and take a share.
                    std::this_thread::sleep_for(std::chrono::microseconds(count > 100 ? 20 : 0));
                    const std::lock_guard<std::mutex> guard(lock);
                    ids.insert(std::this_thread::get_id());
                }, at_most);
                const std::string where = std::to_string(threads) + " threads, " + std::to_string(count) +
                                          " indices, at most " + std::to_string(at_most);
                for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << where << ", index " << i;
                EXPECT_LE(ids.size(), std::min<std::size_t>({threads, at_most, count})) << where;
                if (count > 0 && std::min({threads, at_most}) == 1) {
                    EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()}) << where;
                }
            }
        }
    }
}

// A failure in any call, on a worker or on the caller, reaches the caller as
// the exception thrown, once every call has ended; the indices not begun are
// skipped, and the pool serves the next loop.
TEST(pool, hands_a_failure_back_and_serves_on)
{
    pool p(4);
    for (const std::size_t bad : {std::size_t{0}, std::size_t{7}, std::size_t{199}}) {
        std::atomic<int> running{0}, ended{0};
        try {
            p.for_each(200, [&](std::size_t i) {
                ++running;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                --running;
                ++ended;
                if (i == bad) throw std::runtime_error("index " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception for index " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "index " + std::to_string(bad));
        }
        EXPECT_EQ(running.load(), 0) << "a call still running after the loop, failing index " << bad;
        EXPECT_GE(ended.load(), static_cast<int>(bad) + 1);
        std::atomic<int> after{0};
        p.for_each(100, [&](std::size_t) { ++after; });
        EXPECT_EQ(after.load(), 100);
    }
}

// A loop from inside a loop of the same pool runs on its own thread alone
// (no thread waits for one that waits for it), and each index is still
// called once.
TEST(pool, runs_a_loop_inside_a_loop_inline)
{
    pool p(3);
    std::vector<std::atomic<int>> calls(20 * 30);
    std::atomic<int> elsewhere{0};
    p.for_each(20, [&](std::size_t i) {
        const std::thread::id outer = std::this_thread::get_id();
        p.for_each(30, [&](std::size_t j) {
            ++calls[i * 30 + j];
            if (std::this_thread::get_id() != outer) ++elsewhere;
        });
    });
    for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].load(), 1) << "index " << k;
    EXPECT_EQ(elsewhere.load(), 0);
}

// Loops given to one pool from two threads at once run one after the other,
// each whole.
TEST(pool, takes_loops_from_two_threads_at_once)
{
    pool p(4);
    std::atomic<long> sum_a{0}, sum_b{0};
    std::thread other([&] {
        for (int r = 0; r < 50; ++r) p.for_each(100, [&](std::size_t i) { sum_a += static_cast<long>(i); });
    });
    for (int r = 0; r < 50; ++r) p.for_each(100, [&](std::size_t i) { sum_b += static_cast<long>(i); });
    other.join();
    EXPECT_EQ(sum_a.load(), 50L * 4950);
    EXPECT_EQ(sum_b.load(), 50L * 4950);
}

// The threads that some work is worth: one below two grains, then one per
// whole grain, at most the pool's; with no pool, every call on the caller.
TEST(pool, worth_and_no_pool)
{
    struct row { double work, grain; unsigned threads, expected; };
    for (const row& r : {row{0, 10, 8, 1}, row{19.9, 10, 8, 1}, row{20, 10, 8, 2}, row{35, 10, 8, 3},
                         row{1e9, 10, 8, 8}, row{1e9, 10, 1, 1}, row{1e9, 10, 0, 1}}) {
        EXPECT_EQ(qv::parallel::worth(r.work, r.grain, r.threads), r.expected)
            << r.work << " over grains of " << r.grain << " on " << r.threads;
    }
    std::set<std::thread::id> ids;
    qv::parallel::for_each(nullptr, 10, [&](std::size_t) { ids.insert(std::this_thread::get_id()); });
    EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
