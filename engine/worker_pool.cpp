// A bounded pool of worker threads over lists of jobs, one list after another.
#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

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

worker_pool::worker_pool(unsigned int workers) : workers(workers) {}

worker_pool::~worker_pool() { close(); }

void worker_pool::close() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    round_begun.notify_all();
    // A thread sees `closing` only between rounds: one at work ends its round first.
    for (auto& thread : threads) thread.join();
    threads.clear();
}

void worker_pool::serve(size_t index) {
    size_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        round_begun.wait(lock, [&] { return closing || (round != seen && index < taking_part); });
        if (closing) return;
        seen = round;
        lock.unlock();
        (*worker)(*queue);
        lock.lock();
        if (++finished == taking_part) one_finished.notify_one();
    }
}

void worker_pool::run(job_queue& jobs, const std::function<void(job_queue&)>& work,
                      const std::function<void()>& while_waiting, unsigned int at_most) {
    const size_t wanted = std::min<size_t>({workers, at_most, jobs.count});
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queue = &jobs;
        worker = &work;
        taking_part = wanted;
        finished = 0;
        ++round;
    }
    round_begun.notify_all();

    // A call that fails ends its workers there and then, as rethrowing from inside the catch
    // must: the unwinding that ends a thread (pthread_exit) has to go on.
    try {
        const signals_blocked for_the_workers;
        threads.reserve(wanted);
        while (threads.size() < wanted) threads.emplace_back([this, index = threads.size()] { serve(index); });
    } catch (...) {
        // The call fails whatever the started workers count, so they give up at once too; one
        // on an endless file would otherwise never finish.
        jobs.cancel();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            taking_part = threads.size();
        }
        close();
        throw;
    }
    try {
        std::unique_lock<std::mutex> lock(mutex);
        const auto all_finished = [&] { return finished == taking_part; };
        if (!while_waiting) {
            one_finished.wait(lock, all_finished);
            return;
        }
        while (!one_finished.wait_for(lock, std::chrono::milliseconds(wait_interval_ms), all_finished)) {
            lock.unlock();
            while_waiting();
            lock.lock();
        }
    } catch (...) {
        jobs.cancel();
        close();
        throw;
    }
}

}  // namespace fast_reader
