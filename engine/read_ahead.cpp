// Asking the disk for a file's bytes before a worker reads them.
#include "read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

namespace fast_reader {

void read_ahead(const std::filesystem::path& file, uint64_t offset, uint64_t length) {
    // Not blocking: a FIFO put in the file's place must not hold the worker, which has a file
    // of its own to count; posix_fadvise refuses a FIFO.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
    close(fd);
}

}  // namespace fast_reader
