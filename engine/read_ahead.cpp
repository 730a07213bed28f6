// Asking the disk for the bytes of the workers' next files before a worker reads them.
#include "read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "open_input.h"

namespace fast_reader {

void read_ahead(const std::string& file, uint64_t offset, uint64_t length) {
    // Whatever is in the file's place now, if not a regular file, is its reader's alone.
    struct stat info;
    const descriptor fd(open_regular_file(file, info));
    if (fd.get() < 0) return;
    posix_fadvise(fd.get(), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

queue_read_ahead::queue_read_ahead(std::vector<unit_bytes> units, std::function<bool(size_t)> still_read)
    : units(std::move(units)), still_read(std::move(still_read)),
      asked(std::make_unique<std::atomic<uint64_t>[]>(this->units.size())), worth_up_to(this->units.size()) {
    while (worth_up_to > 0 && this->units[worth_up_to - 1].size < worth_reading_ahead) --worth_up_to;
}

void queue_read_ahead::took(size_t took) {
    if (const uint64_t was = asked[took].exchange(taken, std::memory_order_relaxed); was != 0)
        waiting.fetch_sub(static_cast<int64_t>(was), std::memory_order_relaxed);
    while (waiting.load(std::memory_order_relaxed) < static_cast<int64_t>(read_ahead_budget)) {
        size_t next = ahead.load(std::memory_order_relaxed), claim;
        do {
            claim = std::max(next, took + 1);
            if (claim >= worth_up_to) return;
        } while (!ahead.compare_exchange_weak(next, claim + 1, std::memory_order_relaxed));
        const unit_bytes& later = units[claim];
        if (later.size < worth_reading_ahead || !still_read(claim)) continue;
        const uint64_t length = std::min(later.size, read_ahead_of_a_unit);
        uint64_t nothing = 0;  // a worker that took it meanwhile reads it itself
        if (!asked[claim].compare_exchange_strong(nothing, length, std::memory_order_relaxed)) continue;
        waiting.fetch_add(static_cast<int64_t>(length), std::memory_order_relaxed);
        read_ahead(*later.file, later.offset, length);
    }
}

}  // namespace fast_reader
