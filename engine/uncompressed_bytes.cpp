// Counting a list of files on the worker pool and summing the counts in list order.
#include <atomic>
#include <exception>
#include <memory>

#include "count_file.h"
#include "fast_reader.h"
#include "worker_pool.h"

namespace fast_reader {

std::vector<file_outcome> count_files(const std::vector<std::filesystem::path>& paths,
                                      unsigned int threads, const waiter& while_waiting) {
    if (paths.empty()) return {};

    std::vector<file_outcome> outcomes(paths.size());
    std::vector<std::exception_ptr> errors(paths.size());
    std::atomic<size_t> files_done{0};
    std::atomic<size_t> bytes_done{0};
    job_queue queue(paths.size());

    auto worker = [&](job_queue& jobs) {
        const chunk_observer keep_going = [&](size_t bytes) {
            bytes_done.fetch_add(bytes, std::memory_order_relaxed);
            return !jobs.cancelled();
        };
        std::unique_ptr<char[]> chunk;
        for (size_t i; jobs.take(i);) {
            try {
                if (!chunk) chunk.reset(new char[chunk_size]);
                outcomes[i] = file_uncompressed_bytes(paths[i], chunk.get(), keep_going);
            } catch (...) {
                // Every file before this one is already taken, so the first failure in list
                // order is among those that run to the end; nothing after it needs counting.
                errors[i] = std::current_exception();
                jobs.stop();
            }
            files_done.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::function<void()> look_up;
    if (while_waiting)
        look_up = [&] {
            while_waiting(progress{files_done.load(std::memory_order_relaxed),
                                   bytes_done.load(std::memory_order_relaxed)});
        };
    run_workers(queue, threads, worker, look_up);

    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
    return outcomes;
}

size_t uncompressed_bytes(const std::vector<std::filesystem::path>& paths, unsigned int threads,
                          const waiter& while_waiting) {
    size_t total = 0;
    for (const auto& outcome : count_files(paths, threads, while_waiting)) total += outcome.bytes;
    return total;
}

}  // namespace fast_reader
