/*
 * Runs indexed loops on the calling thread together with workers that sleep between loops. A loop
 * publishes one job from its own stack under lock_, raises the generation and wakes the workers;
 * caller and helpers then claim indices from one shared counter until it passes the count. The
 * caller waits until pending_ is zero, then rethrows the first failure stored.
 */
#include "parallel/pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>

namespace qv::parallel {

namespace {
// The pool whose loop this thread is running, to run a nested loop inline.
thread_local const pool* running = nullptr;
}  // namespace

struct pool::job {
    const std::function<void(std::size_t)>* work;
    std::size_t count;
    unsigned helpers;  // the workers 0 .. helpers - 1 take part
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
};

pool::pool(unsigned threads) : threads_(std::max(1u, threads)) {}

pool::~pool()
{
    {
        // Without the lock, a worker that has just found stop_ false but is not yet asleep would
        // miss the wake-up, and join() would never return.
        const std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

// Starts workers until there are `workers`, or as many as the system gives.
void pool::start(unsigned workers)
{
    try {
        workers_.reserve(threads_ - 1);
        while (workers_.size() < workers) {
            workers_.emplace_back(&pool::serve, this, static_cast<unsigned>(workers_.size()));
        }
    } catch (const std::exception&) {
        // No more threads (std::system_error) or no memory for them: the
        // workers that started serve.
    }
}

void pool::drain(job& j)
{
    // Threads draw from one counter, so a faster one takes more indices: with count 3, two threads
    // draw 0 to 4 between them, and 3 and 4 end their loops.
    for (std::size_t i; (i = j.next.fetch_add(1)) < j.count;) {
        try {
            (*j.work)(i);
        } catch (...) {
            const std::lock_guard<std::mutex> guard(j.lock);
            if (!j.failure) j.failure = std::current_exception();
            // Later draws fall outside the range; calls already begun on other threads still run
            // to their end.
            j.next = j.count;
        }
    }
}

void pool::serve(unsigned me)
{
    running = this;
    std::uint64_t seen = 0;
    for (;;) {
        job* j = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            // A worker outside this loop must leave pending_ alone, since it counts the helpers
            // only. job_ is null when such a worker wakes after the loop has ended.
            if (!job_ || me >= job_->helpers) continue;
            j = job_;
        }
        drain(*j);
        const std::lock_guard<std::mutex> guard(lock_);
        if (--pending_ == 0) done_.notify_one();
    }
}

void pool::for_each(std::size_t count, const std::function<void(std::size_t)>& work, unsigned at_most)
{
    // A nested loop that went further would wait for one_loop_, which the outer loop holds until
    // it ends.
    if (std::min<std::size_t>({size(), at_most, count}) <= 1 || running == this) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    const std::lock_guard<std::mutex> one(one_loop_);
    unsigned use = static_cast<unsigned>(std::min<std::size_t>({size(), at_most, count}));
    if (workers_.size() < use - 1) start(use - 1);
    // The system may have given fewer workers than asked for.
    use = std::min(use, static_cast<unsigned>(workers_.size()) + 1);
    if (use <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    job j;
    j.work = &work;
    j.count = count;
    j.helpers = use - 1;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        job_ = &j;
        pending_ = j.helpers;
        ++generation_;
    }
    wake_.notify_all();
    const pool* outer = running;
    running = this;
    drain(j);
    running = outer;
    {
        std::unique_lock<std::mutex> guard(lock_);
        // The helpers hold a pointer to j in this frame, so even a failed loop waits for them all.
        done_.wait(guard, [&] { return pending_ == 0; });
        job_ = nullptr;
    }
    if (j.failure) std::rethrow_exception(j.failure);
}

unsigned worth(double work, double grain, unsigned threads)
{
    if (!(work >= 2 * grain)) return 1;
    const double n = std::floor(work / grain);
    // Compared as doubles first, because a quotient beyond the range of unsigned cannot be
    // converted. Work 70 at grain 20 gives 3 threads, or 2 when `threads` is 2.
    return n >= static_cast<double>(threads) ? std::max(1u, threads) : static_cast<unsigned>(n);
}

void for_each(pool* p, std::size_t count, const std::function<void(std::size_t)>& work, unsigned at_most)
{
    if (p) {
        p->for_each(count, work, at_most);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) work(i);
}

}  // namespace qv::parallel
