// Counting a list of files on the worker pool: whole files, and large ones in pieces.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "count_file.h"
#include "fast_reader.h"
#include "open_input.h"
#include "read_ahead.h"
#include "split_file.h"
#include "worker_pool.h"
#include "workspace.h"

namespace fast_reader {
namespace {

// One job for the pool: a whole file, or one piece of a file counted in pieces.
struct unit {
    size_t file;
    std::optional<size_t> piece;
    uint64_t size;
};

// count_files into `outcomes`, one for each path, and with `stats` (as many) census_files: each
// file's statistics go there, and no file is split. `tell` is given each file as soon as it and
// every file before it are in place.
void read_files(const std::vector<std::string>& paths, unsigned int threads, const waiter& while_waiting,
                const std::function<void(size_t)>& tell, const std::optional<open_file>& read_open,
                std::vector<file_outcome>& outcomes, std::vector<sequence_stats>* stats) {
    if (paths.empty()) return;
    const bool as_known = static_cast<bool>(tell);
    const unsigned int workers = worker_count(threads);

    std::vector<std::exception_ptr> errors(paths.size());
    std::atomic<size_t> files_done{0};
    std::atomic<size_t> bytes_done{0};
    std::atomic<uint64_t> compressed_done{0};
    uint64_t compressed_total = 0;  // set by the calling thread, which alone reads it
    // Set once a file's outcome (or its error) is in place, for the calling thread to read.
    const auto known = std::make_unique<std::atomic<bool>[]>(paths.size());
    size_t told = 0;  // the files given to as_known so far
    const auto tell_known = [&] {
        for (; told < paths.size() && known[told].load(std::memory_order_acquire) && !errors[told];
             ++told)
            tell(told);
    };
    std::function<void()> look_up;
    if (while_waiting || as_known)
        look_up = [&] {
            if (as_known) tell_known();
            if (while_waiting)
                while_waiting(progress{files_done.load(std::memory_order_relaxed),
                                       bytes_done.load(std::memory_order_relaxed),
                                       compressed_done.load(std::memory_order_relaxed),
                                       compressed_total});
        };

    // The compressed sizes decide which files are worth splitting and which units go first.
    std::vector<file_identity> sized(paths.size());
    std::vector<std::unique_ptr<split_file>> splits(paths.size());
    // The plan samples files with a workspace that then goes to the first worker to want one.
    std::unique_ptr<workspace> spare;
    std::mutex spare_taken;
    worker_pool pool(workers);
    if (workers > 1) {
        const auto size_up = [&](size_t i) {
            struct stat info;
            if (!(read_open && i == read_open->index) && stat(paths[i].c_str(), &info) == 0 && S_ISREG(info.st_mode))
                sized[i] = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                            static_cast<uint64_t>(info.st_size)};
        };
        // One name is sized here: a worker woken for it would only keep this thread waiting.
        if (paths.size() == 1) {
            size_up(0);
        } else {
            job_queue files(paths.size());
            pool.run(files, [&](job_queue& jobs) {
                for (size_t i; jobs.take(i);) size_up(i);
            }, look_up, worker_count(0));  // more stats at once than CPUs would only wait their turn
        }
        for (const file_identity& file : sized) compressed_total += file.size;
        spare = std::make_unique<workspace>();
        if (!stats)
            for (size_t i = 0; i < paths.size(); ++i)
                splits[i] = split_for_workers(paths[i], sized[i], compressed_total, workers, *spare);
    }

    // The largest first, so that a large file late in the list does not keep one worker busy
    // after the others are done; equal sizes keep list order. A file that one read of input
    // takes is counted within milliseconds whenever it comes: those go last in list order, as
    // sorting ten thousand of them would take longer than a millisecond. When the outcomes are
    // read as they come, the files read whole go in list order after the pieces instead, or the
    // first file, if small, would be known only near the end; the files large enough to matter
    // are mostly in pieces already.
    const auto goes_first = [&](size_t i) {
        return splits[i] || (!as_known && sized[i].size >= input_size);
    };
    std::vector<unit> units;
    units.reserve(paths.size());
    const auto add_units = [&](size_t i) {
        if (!splits[i]) {
            units.push_back({i, std::nullopt, sized[i].size});
            return;
        }
        for (size_t k = 0; k < splits[i]->pieces; ++k) units.push_back({i, k, splits[i]->piece_bytes(k)});
    };
    for (size_t i = 0; i < paths.size(); ++i)
        if (goes_first(i)) add_units(i);
    const auto first_part = static_cast<std::ptrdiff_t>(units.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!goes_first(i)) add_units(i);
    if (!as_known)
        std::stable_sort(units.begin(), units.begin() + first_part,
                         [](const unit& a, const unit& b) { return a.size > b.size; });

    // A piece surely reads only its first buffer, where its start is looked for; the rest is read
    // only from a start found, and then the kernel's own read-ahead follows the reads.
    std::vector<unit_bytes> queued;
    queued.reserve(units.size());
    for (const unit& u : units)
        queued.push_back(u.piece ? unit_bytes{&paths[u.file], splits[u.file]->piece_offset(*u.piece),
                                              std::min<uint64_t>(u.size, piece_read_size)}
                                 : unit_bytes{&paths[u.file], 0, u.size});
    queue_read_ahead next_reads(std::move(queued), [&](size_t u) {
        return !units[u].piece || splits[units[u].file]->still_read(*units[u].piece);
    });

    job_queue queue(units.size());
    pool.run(queue, [&](job_queue& jobs) {
        const chunk_observer keep_going = [&](size_t bytes) {
            bytes_done.fetch_add(bytes, std::memory_order_relaxed);
            return !jobs.cancelled();
        };
        std::unique_ptr<workspace> space;  // the plan's, or made, when the first job comes
        sequence_census census;
        sequence_census* const measured = stats ? &census : nullptr;
        for (size_t u; jobs.take(u);) {
            const unit& job = units[u];
            descriptor opened_ahead = next_reads.took(u);
            try {
                if (!space) {
                    {
                        const std::lock_guard<std::mutex> lock(spare_taken);
                        space = std::move(spare);
                    }
                    if (!space) space = std::make_unique<workspace>();
                }
                if (measured) measured->restart();
                if (read_open && job.file == read_open->index) {
                    outcomes[job.file] = count_opened_input(open_descriptor(read_open->descriptor, keep_going), *space,
                                                            keep_going, measured);
                } else if (!job.piece) {
                    outcomes[job.file] =
                        opened_ahead.get() >= 0
                            ? count_opened_input(open_input(std::move(opened_ahead), keep_going), *space, keep_going,
                                                 measured)
                            : count_whole_file(paths[job.file], *space, keep_going, measured);
                } else if (split_file& split = *splits[job.file];
                           split.count_piece(*job.piece, *space, keep_going, std::move(opened_ahead))) {
                    outcomes[job.file] = split.finish(*space, keep_going);
                } else {
                    compressed_done.fetch_add(job.size, std::memory_order_relaxed);
                    continue;  // the file's last piece will finish it
                }
                if (stats) (*stats)[job.file] = census.finish();
            } catch (...) {
                errors[job.file] = std::current_exception();
            }
            compressed_done.fetch_add(job.size, std::memory_order_relaxed);
            known[job.file].store(true, std::memory_order_release);
            files_done.fetch_add(1, std::memory_order_relaxed);
        }
    }, look_up);

    if (as_known) tell_known();
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace

std::vector<file_outcome> count_files(const std::vector<std::string>& paths,
                                      unsigned int threads, const waiter& while_waiting,
                                      const outcome_reader& as_known,
                                      const std::optional<open_file>& read_open) {
    std::vector<file_outcome> outcomes(paths.size());
    std::function<void(size_t)> tell;
    if (as_known) tell = [&](size_t file) { as_known(file, outcomes[file]); };
    read_files(paths, threads, while_waiting, tell, read_open, outcomes, nullptr);
    return outcomes;
}

std::vector<file_stats> census_files(const std::vector<std::string>& paths, unsigned int threads,
                                     const waiter& while_waiting, const stats_reader& as_known,
                                     const std::optional<open_file>& read_open) {
    std::vector<file_outcome> outcomes(paths.size());
    std::vector<sequence_stats> stats(paths.size());
    std::function<void(size_t)> tell;
    if (as_known) tell = [&](size_t file) { as_known(file, file_stats{outcomes[file], stats[file]}); };
    read_files(paths, threads, while_waiting, tell, read_open, outcomes, &stats);
    std::vector<file_stats> results;
    results.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) results.push_back({std::move(outcomes[i]), std::move(stats[i])});
    return results;
}

size_t uncompressed_bytes(const std::vector<std::string>& paths, unsigned int threads,
                          const waiter& while_waiting) {
    size_t total = 0;
    for (const auto& outcome : count_files(paths, threads, while_waiting)) total += outcome.bytes;
    return total;
}

}  // namespace fast_reader
