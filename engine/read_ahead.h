// Asking the disk for the bytes of the workers' next files before a worker reads them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buffer_sizes.h"
#include "open_input.h"

namespace fast_reader {

// A file whose bytes one read of input takes is not worth it: most of its read's wait is the
// open's anyway.
constexpr uint64_t worth_reading_ahead = input_size;
// The most of a unit asked for ahead: once a worker reads it, the kernel's own read-ahead of
// that file takes over.
constexpr uint64_t read_ahead_of_a_unit = uint64_t{4} << 20;
// The most asked for ahead and not yet taken by a worker. A bound by rounds of the workers
// asked for more the more workers there were, and at one worker per CPU that only slowed this
// kind of disk; 16 MiB gained cold at 4 workers and at one per CPU alike.
constexpr uint64_t read_ahead_budget = uint64_t{16} << 20;

// A unit of the workers' queue as the read-ahead sees it: where its bytes lie. A size of 0 (a
// name the plan could not size: a FIFO, a device, a missing file) is never read ahead.
struct unit_bytes {
    const std::string* file;
    uint64_t offset;
    uint64_t size;
};

// Cold files come at the disk's pace only when their reads are under way before a worker
// waits for them: a worker that takes a unit asks for the first bytes of the units after it,
// while less than read_ahead_budget of what was asked for is still waiting for a worker. A
// unit's file is opened for that as its count opens it, and that descriptor goes to the worker
// that takes the unit: no name is opened only to advise, and what is in a file's place by then,
// unless a regular file, is left to its count alone.
class queue_read_ahead {
public:
    // Asks only for the units that `still_read(unit)` says a worker will still read when it
    // comes to them: a piece its file's chain has passed by is not.
    queue_read_ahead(std::vector<unit_bytes> units, std::function<bool(size_t)> still_read);
    ~queue_read_ahead();
    queue_read_ahead(const queue_read_ahead&) = delete;
    queue_read_ahead& operator=(const queue_read_ahead&) = delete;

    // A worker took unit `took`, which it reads itself: asks for the ones after it. Returns the
    // unit's file, when it was opened ahead (else no descriptor).
    descriptor took(size_t took);

private:
    static constexpr uint64_t taken = ~uint64_t{0};
    const std::vector<unit_bytes> units;
    const std::function<bool(size_t)> still_read;
    // Per unit: what was asked for ahead (0 when nothing), or `taken` once a worker has it.
    const std::unique_ptr<std::atomic<uint64_t>[]> asked;
    // Per unit: its file opened ahead, until the worker that takes it has it (-1: none).
    const std::unique_ptr<std::atomic<int>[]> opened;
    std::atomic<size_t> ahead{0};     // the next unit to ask for, unless a worker took it
    std::atomic<int64_t> waiting{0};  // the bytes asked for of units no worker took yet
    // Past the last unit worth it: among many small files no worker walks the rest of the list.
    size_t worth_up_to;
};

}  // namespace fast_reader
