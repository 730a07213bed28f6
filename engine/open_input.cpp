// Opening an input file without letting a FIFO that nobody writes to hold a call for ever.
#include "open_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "worker_pool.h"

namespace fast_reader {

int open_input(const std::filesystem::path& file, const chunk_observer& keep_going) {
    // A blocking open of a FIFO waits in the kernel for a writer, where no cancellation can
    // reach it; a non-blocking one returns at once and the wait happens in poll instead.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat about;
    if (fstat(fd, &about) == 0 && S_ISFIFO(about.st_mode)) {
        pollfd waiting{fd, POLLIN, 0};
        int ready;
        // Until a writer has come, poll reports nothing, not even a hang-up.
        while ((ready = poll(&waiting, 1, wait_interval_ms)) == 0 || (ready < 0 && errno == EINTR)) {
            if (!keep_going(0)) {
                close(fd);
                errno = ECANCELED;
                return -1;
            }
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace fast_reader
