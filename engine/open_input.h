// Opening an input file for counting, in a way a cancelled call can always get out of.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "count_file.h"
#include "read_stop.h"

namespace fast_reader {

// An open file descriptor, closed when it goes.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd(fd) {}
    descriptor(descriptor&& other) noexcept : fd(other.release()) {}
    descriptor& operator=(descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~descriptor();

    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

struct opened_input {
    descriptor fd;
    // A FIFO, a device or a socket: waited for in poll before each read, which does not block
    // (but in a descriptor handed over open, whose flags are its owner's).
    bool waits = false;
    // Where its reading begins: a regular file handed over open is read from its offset.
    uint64_t starts_at = 0;
    // A regular file's bytes from starts_at when it was opened, which tells its reader where
    // the end is.
    std::optional<uint64_t> regular_size;
    stop failure = stop::whole;  // cannot_open or cancelled when there is no descriptor
    std::string reason;
};

// Opens `file` for reading, close-on-exec and without blocking, which changes nothing for the
// reads of a regular file: one is open after an open and an fstat. A FIFO is waited on, as any
// reader of it would, until its writer writes or closes, and a device until it has input; the
// wait asks `observer(0)` every wait_interval_ms and is cancelled when it says no.
opened_input open_input(const std::string& file, const chunk_observer& observer);

// Opens `path` for reading only if it is a regular file (described into `info`), else -1: it is
// first opened as a path alone, which is no reader of a FIFO put in the file's place. Opened for
// reading and closed again, the FIFO would let its writer go on, then kill it with SIGPIPE.
int open_regular_file(const std::string& path, struct stat& info);

// As open_input, of a regular file the engine opened already (for its read-ahead).
opened_input open_input(descriptor opened, const chunk_observer& observer);

// Reads what `fd`, open already and the caller's, stands for, through a descriptor of its own:
// a regular file from its offset, a pipe or a socket as a stream, waited on in poll as a FIFO is
// (its reads are left as they are: the open file is shared with whoever opened it). One that is
// not open cannot be opened, "Bad file descriptor".
opened_input open_descriptor(int fd, const chunk_observer& observer);

// Makes the reads of `input` block, for a reader that waits in its reads; false (errno set)
// when that fails.
bool block_in_reads(const opened_input& input);

}  // namespace fast_reader
