// The only place that starts and joins threads: a bounded pool over a list of jobs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "fast_reader.h"

namespace fast_reader {

// Hands out job indices 0, 1, ... in list order to whichever worker asks next.
struct job_queue {
    explicit job_queue(size_t count) : count(count) {}

    // False once every job is taken or the queue was cancelled.
    bool take(size_t& index) {
        if (cancelled()) return false;
        index = next.fetch_add(1, std::memory_order_relaxed);
        return index < count;
    }
    // No job is handed out after this, and the jobs in hand are abandoned at their next chance.
    void cancel() { abandoned.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return abandoned.load(std::memory_order_relaxed); }

    const size_t count;

private:
    std::atomic<size_t> next{0};
    std::atomic<bool> abandoned{false};
};

// The workers a call asks for: `threads`, or with 0 one per CPU this process may run on.
unsigned int worker_count(unsigned int threads);

// Runs `worker` on min(workers, queue.count) threads, all started before any is awaited, and
// joins them. `worker` takes jobs from the queue and must not throw.
// While they run, the calling thread calls `while_waiting` (when given) every wait_interval_ms.
// Every started thread is joined on every way out:
// - a thread that cannot be started cancels the queue; the std::system_error is rethrown;
// - whatever `while_waiting` throws cancels the queue and is rethrown.
void run_workers(job_queue& queue, unsigned int workers,
                 const std::function<void(job_queue&)>& worker,
                 const std::function<void()>& while_waiting);

}  // namespace fast_reader
