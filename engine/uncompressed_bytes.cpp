// Counting a list of files on the worker pool and summing the counts in list order.
#include <exception>
#include <memory>

#include "count_file.h"
#include "fast_reader.h"
#include "worker_pool.h"

namespace fast_reader {

std::vector<file_outcome> count_files(const std::vector<std::filesystem::path>& paths,
                                      unsigned int threads) {
    if (paths.empty()) return {};

    std::vector<file_outcome> outcomes(paths.size());
    std::vector<std::exception_ptr> errors(paths.size());
    job_queue queue(paths.size());

    run_workers(queue, threads, [&](job_queue& jobs) {
        std::unique_ptr<char[]> chunk;
        for (size_t i; jobs.take(i);) {
            try {
                if (!chunk) chunk.reset(new char[chunk_size]);
                outcomes[i] = file_uncompressed_bytes(paths[i], chunk.get());
            } catch (...) {
                // Every file before this one is already taken, so the first failure in list
                // order is among those that run to the end; nothing after it needs counting.
                errors[i] = std::current_exception();
                jobs.stop();
            }
        }
    });

    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
    return outcomes;
}

size_t uncompressed_bytes(const std::vector<std::filesystem::path>& paths, unsigned int threads) {
    size_t total = 0;
    for (const auto& outcome : count_files(paths, threads)) total += outcome.bytes;
    return total;
}

}  // namespace fast_reader
