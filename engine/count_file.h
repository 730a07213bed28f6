// Counting one file, inside the engine: the one function every inflate library provides.
#pragma once

#include <functional>

#include "fast_reader.h"

namespace fast_reader {

// Each worker owns one chunk of this size and reuses it for every file it counts.
constexpr size_t chunk_size = size_t{1} << 20;

// Told the size of every chunk as it is counted, and 0 while a FIFO waits for its writer;
// returning false abandons the file.
using chunk_observer = std::function<bool(size_t bytes)>;

// Decompresses `file` into `chunk` (chunk_size bytes, never read back) and counts the output.
// Only memory exhaustion throws. One per inflate library, all giving the same outcome for the
// same bytes.
file_outcome zlib_file_uncompressed_bytes(const std::filesystem::path& file, char* chunk,
                                          const chunk_observer& keep_going);

// The one the engine counts with.
inline file_outcome file_uncompressed_bytes(const std::filesystem::path& file, char* chunk,
                                            const chunk_observer& keep_going) {
    return zlib_file_uncompressed_bytes(file, chunk, keep_going);
}

}  // namespace fast_reader
