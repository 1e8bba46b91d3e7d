#pragma once
// One pool of worker threads for every parallel loop of the house: made once
// by a tool's main (or a test) and passed down, living across calls, so that
// a call that fans out costs a wake-up, not a thread start. A loop whose
// work is below its grain runs on the calling thread alone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::parallel {

class pool {
public:
    // A pool of `threads` threads, the caller's own counted (1 or less: the
    // caller's alone). Its workers are started by the first loop that wants
    // them, as many as it wants, so that a run whose loops are all below
    // their grain starts none; those the system will not start leave their
    // share to the others.
    explicit pool(unsigned threads);
    ~pool();
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // The threads a loop may run on, the calling one included: 1 at least
    // (fewer where the system gives fewer).
    unsigned size() const { return threads_; }

    // Calls work(i) once for each i in [0, count), on up to `at_most` of the
    // pool's threads, the calling one among them, and returns when every call
    // has ended. The first exception a call throws is rethrown here once all
    // have ended, the indices not yet begun being skipped. A loop from inside
    // a loop of the same pool runs on its own thread alone. The order of the
    // calls is not fixed: work must give the same result in any order.
    void for_each(std::size_t count, const std::function<void(std::size_t)>& work,
                  unsigned at_most = std::numeric_limits<unsigned>::max());

private:
    struct job;
    void serve(unsigned me);
    static void drain(job& j);

    void start(unsigned workers);

    unsigned threads_;
    std::vector<std::thread> workers_;
    std::mutex one_loop_;  // one loop at a time from outside the pool
    std::mutex lock_;
    std::condition_variable wake_, done_;
    job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    unsigned pending_ = 0;
    bool stop_ = false;
};

// The threads that `work` items of `grain` each are worth: 1 below two
// grains, at most `threads`. A grain is the work that repays waking a thread
// (some tens of microseconds).
unsigned worth(double work, double grain, unsigned threads);

// pool->for_each, or with no pool every call on the calling thread.
void for_each(pool* p, std::size_t count, const std::function<void(std::size_t)>& work,
              unsigned at_most = std::numeric_limits<unsigned>::max());

}  // namespace qv::parallel
