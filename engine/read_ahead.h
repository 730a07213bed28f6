// Asking the disk for a file's bytes before a worker reads them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "buffer_sizes.h"

namespace fast_reader {

// A file whose bytes one read of input takes is not worth it: opening it once more costs about
// a tenth of counting it when it is cached, and most of its read's wait is the open's anyway.
constexpr uint64_t worth_reading_ahead = input_size;

// Starts reading `length` bytes of `file` from `offset` into the page cache and returns
// without waiting for them; the kernel bounds how much one request reads. Anything that goes
// wrong only leaves the bytes to be read when they are needed.
void read_ahead(const std::filesystem::path& file, uint64_t offset, uint64_t length);

}  // namespace fast_reader
