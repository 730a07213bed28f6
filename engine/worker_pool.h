// The only place that starts and joins threads: a bounded pool over a list of jobs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace fast_reader {

// Hands out job indices 0, 1, ... in list order to whichever worker asks next.
struct job_queue {
    explicit job_queue(size_t count) : count(count) {}

    // False once every job is taken or the queue was stopped.
    bool take(size_t& index) {
        if (stopped.load(std::memory_order_relaxed)) return false;
        index = next.fetch_add(1, std::memory_order_relaxed);
        return index < count;
    }
    void stop() { stopped.store(true, std::memory_order_relaxed); }

    const size_t count;

private:
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
};

// One worker per CPU this process may run on.
unsigned int usable_cpus();

// Runs `worker` on min(threads, queue.count) threads (threads 0: usable_cpus()), all started
// before any is awaited, and joins them. `worker` takes jobs from the queue and must not throw.
// When a thread cannot be started the queue is stopped, the started workers finish the job in
// hand and are joined, and the std::system_error is rethrown.
void run_workers(job_queue& queue, unsigned int threads,
                 const std::function<void(job_queue&)>& worker);

}  // namespace fast_reader
