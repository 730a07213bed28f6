// The only place that starts and joins threads: a bounded pool over lists of jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// Threads that run the jobs of one queue after another: started as a queue first needs them and
// kept for the next, since starting threads (their stacks mapped, then unmapped at the join) costs
// about as much as a thousand small files. Every started thread is joined when the pool goes.
class worker_pool {
public:
    explicit worker_pool(unsigned int workers);
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // Runs `worker` on min(workers, at_most, queue.count) threads, and returns once each of them
    // has; no more are started, or room for them kept, than that.
    // `worker` takes jobs from the queue and must not throw. Meanwhile the calling thread calls
    // `while_waiting` (when given) every wait_interval_ms.
    // - a thread that cannot be started cancels the queue; the std::system_error is rethrown;
    // - whatever `while_waiting` throws cancels the queue and is rethrown.
    void run(job_queue& queue, const std::function<void(job_queue&)>& worker,
             const std::function<void()>& while_waiting, unsigned int at_most = ~0u);

private:
    void serve(size_t index);
    // Joins every thread, once those at work have ended their round.
    void close();

    const unsigned int workers;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable round_begun;
    std::condition_variable one_finished;
    // The round under way: its queue and worker, the threads 0 .. taking_part - 1 that run it.
    job_queue* queue = nullptr;
    const std::function<void(job_queue&)>* worker = nullptr;
    size_t round = 0;
    size_t taking_part = 0;
    size_t finished = 0;
    bool closing = false;
};

}  // namespace fast_reader
