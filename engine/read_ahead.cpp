// Asking the disk for the bytes of the workers' next files before a worker reads them.
#include "read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace fast_reader {

void read_ahead(const std::string& file, uint64_t offset, uint64_t length) {
    // Not blocking: a FIFO put in the file's place must not hold the worker, which has a file
    // of its own to count; posix_fadvise refuses a FIFO.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
    close(fd);
}

queue_read_ahead::queue_read_ahead(std::vector<unit_bytes> units)
    : units(std::move(units)), asked(std::make_unique<std::atomic<uint64_t>[]>(this->units.size())),
      worth_up_to(this->units.size()) {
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
        if (later.size < worth_reading_ahead) continue;
        const uint64_t length = std::min(later.size, read_ahead_of_a_unit);
        uint64_t nothing = 0;  // a worker that took it meanwhile reads it itself
        if (!asked[claim].compare_exchange_strong(nothing, length, std::memory_order_relaxed)) continue;
        waiting.fetch_add(static_cast<int64_t>(length), std::memory_order_relaxed);
        read_ahead(*later.file, later.offset, length);
    }
}

}  // namespace fast_reader
