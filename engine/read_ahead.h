// Asking the disk for a file's bytes before a worker reads them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "buffer_sizes.h"

namespace fast_reader {

// A file whose bytes one read of input takes is not worth it: opening it once more costs about
// a tenth of counting it when it is cached, and most of its read's wait is the open's anyway.
constexpr uint64_t worth_reading_ahead = input_size;
// The most of a unit asked for ahead: once a worker reads it, the kernel's own read-ahead of
// that file takes over.
constexpr uint64_t read_ahead_of_a_unit = uint64_t{4} << 20;
// The most asked for ahead and not yet taken by a worker. A bound by rounds of the workers
// asked for more the more workers there were, and at one worker per CPU that only slowed this
// kind of disk; 16 MiB gained cold at 4 workers and at one per CPU alike.
constexpr uint64_t read_ahead_budget = uint64_t{16} << 20;

// Starts reading `length` bytes of `file` from `offset` into the page cache and returns
// without waiting for them; the kernel bounds how much one request reads. Anything that goes
// wrong only leaves the bytes to be read when they are needed.
void read_ahead(const std::filesystem::path& file, uint64_t offset, uint64_t length);

}  // namespace fast_reader
