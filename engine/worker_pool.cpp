// A bounded pool of worker threads over a list of jobs.
#include "worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace fast_reader {

unsigned int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void run_workers(job_queue& queue, unsigned int threads,
                 const std::function<void(job_queue&)>& worker) {
    if (threads == 0) threads = usable_cpus();
    const size_t count = std::min<size_t>(threads, queue.count);

    std::vector<std::thread> workers;
    workers.reserve(count);
    try {
        for (size_t i = 0; i < count; ++i) workers.emplace_back(worker, std::ref(queue));
    } catch (...) {
        // A joinable thread that is destroyed ends the process: join before leaving.
        queue.stop();
        for (auto& started : workers) started.join();
        throw;
    }
    for (auto& started : workers) started.join();
}

}  // namespace fast_reader
