// Reading a file by position, a buffer at a time, for pieces counted apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer_sizes.h"
#include "open_input.h"

namespace fast_reader {

// What the plan saw of a regular file when it sized it up.
struct file_identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
};

// Reads with pread into a buffer of piece_read_size bytes that the caller lends it, so that a
// file shrinking underneath can only shorten what is read (a mapping would raise SIGBUS instead).
struct positioned_reader {
    // Opens `path` (or takes `opened`, when open) only while it is still the regular file the
    // plan sized: a FIFO put in its place is left alone, as is any other file it is now.
    positioned_reader(const std::string& path, const file_identity& sized, uint8_t* buffer,
                      descriptor opened = descriptor());
    ~positioned_reader();
    positioned_reader(const positioned_reader&) = delete;
    positioned_reader& operator=(const positioned_reader&) = delete;

    bool is_open() const { return fd >= 0; }

    struct bytes {
        const uint8_t* data;
        size_t size;  // less than asked for only at the end of the file or on a read error
    };
    // Up to `length` (at most piece_read_size) bytes from `offset`, valid until the next read.
    // What is buffered serves when it holds at least `at_least` of them; otherwise the buffer is
    // filled from `offset`.
    bytes read(uint64_t offset, size_t length, size_t at_least);

    uint64_t size = 0;

private:
    int fd = -1;
    uint8_t* const buffer;
    uint64_t buffered_from = 0;
    size_t buffered = 0;
};

}  // namespace fast_reader
