// Counting a list of files on the worker pool: whole files, and large ones in pieces.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "count_file.h"
#include "fast_reader.h"
#include "worker_pool.h"
#ifdef FAST_READER_HAVE_ISAL
#include "split_file.h"  // pieces are counted with ISA-L only
#endif

namespace fast_reader {
namespace {

// One job for the pool: a whole file, or one piece of a file counted in pieces.
struct unit {
    size_t file;
    size_t piece;  // whole_file, or the piece's index
    uint64_t size;
};
constexpr size_t whole_file = SIZE_MAX;

}  // namespace

std::vector<file_outcome> count_files(const std::vector<std::filesystem::path>& paths,
                                      unsigned int threads, const waiter& while_waiting,
                                      bool verify_crc) {
    if (paths.empty()) return {};
    const unsigned int workers = threads ? threads : usable_cpus();

    std::vector<file_outcome> outcomes(paths.size());
    std::vector<std::exception_ptr> errors(paths.size());
    std::atomic<size_t> files_done{0};
    std::atomic<size_t> bytes_done{0};
    std::function<void()> look_up;
    if (while_waiting)
        look_up = [&] {
            while_waiting(progress{files_done.load(std::memory_order_relaxed),
                                   bytes_done.load(std::memory_order_relaxed)});
        };

    // The compressed sizes decide which files are worth splitting and which units go first.
    std::vector<uint64_t> sizes(paths.size());
#ifdef FAST_READER_HAVE_ISAL
    if (workers > 1 && !verify_crc) {
        job_queue files(paths.size());
        run_workers(files, workers, [&](job_queue& jobs) {
            struct stat info;
            for (size_t i; jobs.take(i);)
                if (stat(paths[i].c_str(), &info) == 0 && S_ISREG(info.st_mode))
                    sizes[i] = static_cast<uint64_t>(info.st_size);
        }, look_up);
    }
    uint64_t total = 0;
    for (const uint64_t size : sizes) total += size;
    std::vector<std::unique_ptr<split_file>> splits(paths.size());
#else
    (void)verify_crc;  // nothing is split, so every CRC is checked
#endif

    std::vector<unit> units;
    units.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
#ifdef FAST_READER_HAVE_ISAL
        if (const uint64_t piece_size = piece_size_for(sizes[i], total, workers)) {
            splits[i] = std::make_unique<split_file>(paths[i], sizes[i], piece_size);
            for (size_t k = 0; k < splits[i]->pieces; ++k)
                units.push_back({i, k, std::min(piece_size, sizes[i] - k * piece_size)});
            continue;
        }
#endif
        units.push_back({i, whole_file, sizes[i]});
    }
    // The largest first, so that a large file late in the list does not keep one worker busy
    // after the others are done; equal sizes keep list order.
    std::stable_sort(units.begin(), units.end(),
                     [](const unit& a, const unit& b) { return a.size > b.size; });

    job_queue queue(units.size());
    run_workers(queue, workers, [&](job_queue& jobs) {
        const chunk_observer keep_going = [&](size_t bytes) {
            bytes_done.fetch_add(bytes, std::memory_order_relaxed);
            return !jobs.cancelled();
        };
        std::unique_ptr<char[]> chunk;
        for (size_t u; jobs.take(u);) {
            const unit job = units[u];
            try {
                if (!chunk) chunk.reset(new char[chunk_size]);
                if (job.piece == whole_file) {
                    outcomes[job.file] = file_uncompressed_bytes(paths[job.file], chunk.get(), keep_going);
                }
#ifdef FAST_READER_HAVE_ISAL
                else if (split_file& split = *splits[job.file];
                         count_split_piece(split, job.piece, chunk.get(), keep_going)) {
                    outcomes[job.file] = finish_split_file(split, chunk.get(), keep_going);
                } else {
                    continue;  // the file's last piece will finish it
                }
#endif
            } catch (...) {
                errors[job.file] = std::current_exception();
            }
            files_done.fetch_add(1, std::memory_order_relaxed);
        }
    }, look_up);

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
