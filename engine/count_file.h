// Counting one file, inside the engine: the one function every inflate library provides.
#pragma once

#include <cstring>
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

// As zlib_file_uncompressed_bytes, reading an open descriptor from its current offset; takes
// the descriptor over and closes it.
file_outcome zlib_descriptor_uncompressed_bytes(int descriptor, char* chunk,
                                                const chunk_observer& keep_going);

#ifdef FAST_READER_HAVE_ISAL
file_outcome isal_file_uncompressed_bytes(const std::filesystem::path& file, char* chunk,
                                          const chunk_observer& keep_going);
#endif

// The one the engine counts with.
inline file_outcome file_uncompressed_bytes(const std::filesystem::path& file, char* chunk,
                                            const chunk_observer& keep_going) {
#ifdef FAST_READER_HAVE_ISAL
    return isal_file_uncompressed_bytes(file, chunk, keep_going);
#else
    return zlib_file_uncompressed_bytes(file, chunk, keep_going);
#endif
}

// The outcomes both inflate paths give before they have read anything of their own.
inline file_outcome cannot_open(int error) {
    return {0, file_status::cannot_open, std::strerror(error)};
}
inline file_outcome cancelled(size_t bytes) { return {bytes, file_status::cancelled, "cancelled"}; }

}  // namespace fast_reader
