// Asking the disk for the bytes of the workers' next files before a worker reads them.
#include "read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace fast_reader {

queue_read_ahead::queue_read_ahead(std::vector<unit_bytes> units, std::function<bool(size_t)> still_read)
    : units(std::move(units)), still_read(std::move(still_read)),
      asked(std::make_unique<std::atomic<uint64_t>[]>(this->units.size())),
      opened(std::make_unique<std::atomic<int>[]>(this->units.size())), worth_up_to(this->units.size()) {
    for (size_t u = 0; u < this->units.size(); ++u) opened[u].store(-1, std::memory_order_relaxed);
    while (worth_up_to > 0 && this->units[worth_up_to - 1].size < worth_reading_ahead) --worth_up_to;
}

// Units no worker took (a cancelled call, pieces passed by) leave their files here.
queue_read_ahead::~queue_read_ahead() {
    for (size_t u = 0; u < worth_up_to; ++u) const descriptor left(opened[u].load(std::memory_order_relaxed));
}

descriptor queue_read_ahead::took(size_t took) {
    // The unit is marked taken before its file is looked for, and a file opened ahead is put in
    // place before the unit is looked at again: so one of the two sides gets it, never neither.
    if (const uint64_t was = asked[took].exchange(taken); was != 0)
        waiting.fetch_sub(static_cast<int64_t>(was), std::memory_order_relaxed);
    descriptor own(took < worth_up_to ? opened[took].exchange(-1) : -1);
    while (waiting.load(std::memory_order_relaxed) < static_cast<int64_t>(read_ahead_budget)) {
        size_t next = ahead.load(std::memory_order_relaxed), claim;
        do {
            claim = std::max(next, took + 1);
            if (claim >= worth_up_to) return own;
        } while (!ahead.compare_exchange_weak(next, claim + 1, std::memory_order_relaxed));
        const unit_bytes& later = units[claim];
        if (later.size < worth_reading_ahead || !still_read(claim)) continue;
        const uint64_t length = std::min(later.size, read_ahead_of_a_unit);
        uint64_t nothing = 0;  // a worker that took it meanwhile reads it itself
        if (!asked[claim].compare_exchange_strong(nothing, length)) continue;
        waiting.fetch_add(static_cast<int64_t>(length), std::memory_order_relaxed);
        // Anything that goes wrong only leaves the bytes to be read when they are needed.
        struct stat info;
        const int fd = open_regular_file(*later.file, info);
        if (fd < 0) continue;
        posix_fadvise(fd, static_cast<off_t>(later.offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
        opened[claim].store(fd);
        if (asked[claim].load() == taken) const descriptor too_late(opened[claim].exchange(-1));
    }
    return own;
}

}  // namespace fast_reader
