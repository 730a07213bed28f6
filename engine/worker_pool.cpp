// A bounded pool of worker threads over a list of jobs.
#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace fast_reader {
namespace {

// While alive, the calling thread blocks every signal but those of faults, and the threads it
// starts inherit that: a signal that lands on a worker blocked in a read of a pipe fails the
// read (EINTR), which would count the file short. Signals go to the other threads instead.
class signals_blocked {
public:
    signals_blocked() {
        sigset_t all_but_faults;
        sigfillset(&all_but_faults);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
            sigdelset(&all_but_faults, fault);
        pthread_sigmask(SIG_BLOCK, &all_but_faults, &previous);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t previous;
};

}  // namespace

unsigned int worker_count(unsigned int threads) {
    if (threads > 0) return threads;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void run_workers(job_queue& queue, unsigned int workers,
                 const std::function<void(job_queue&)>& worker,
                 const std::function<void()>& while_waiting) {
    const size_t count = std::min<size_t>(workers, queue.count);

    std::mutex mutex;
    std::condition_variable one_finished;
    size_t finished = 0;
    auto body = [&] {
        worker(queue);
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        one_finished.notify_one();
    };

    std::vector<std::thread> started;
    started.reserve(count);
    // A joinable thread that is destroyed ends the process: every way out joins.
    auto join_all = [&] {
        for (auto& thread : started) thread.join();
    };
    try {
        const signals_blocked for_the_workers;
        for (size_t i = 0; i < count; ++i) started.emplace_back(body);
    } catch (...) {
        // The call fails whatever the started workers count, so they give up at once too; one
        // on an endless file would otherwise never be joined.
        queue.cancel();
        join_all();
        throw;
    }
    try {
        if (while_waiting) {
            std::unique_lock<std::mutex> lock(mutex);
            while (!one_finished.wait_for(lock, std::chrono::milliseconds(wait_interval_ms),
                                          [&] { return finished == count; })) {
                lock.unlock();
                while_waiting();
                lock.lock();
            }
        }
    } catch (...) {
        queue.cancel();
        join_all();
        throw;
    }
    join_all();
}

}  // namespace fast_reader
