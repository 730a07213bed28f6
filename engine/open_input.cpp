// Opening an input file without letting a FIFO that nobody writes to hold a call for ever.
#include "open_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fast_reader {

descriptor::~descriptor() {
    if (fd >= 0) close(fd);
}

namespace {

// `fd`, which could not be had when it is negative (errno says why), as its reader sees it: a
// regular file's end (from its offset when `handed_over`, which a file just opened is at 0),
// whether it is waited on, which it is until a FIFO's writer has come.
opened_input described(descriptor fd, bool handed_over, const chunk_observer& observer) {
    opened_input opened;
    if (fd.get() < 0) {
        opened.failure = stop::cannot_open;
        opened.reason = std::strerror(errno);
        return opened;
    }
    struct stat about;
    const bool known = fstat(fd.get(), &about) == 0;
    if (known && S_ISREG(about.st_mode)) {
        const off_t offset = handed_over ? lseek(fd.get(), 0, SEEK_CUR) : 0;
        opened.starts_at = offset > 0 ? static_cast<uint64_t>(offset) : 0;
        const auto size = static_cast<uint64_t>(about.st_size);
        opened.regular_size = size > opened.starts_at ? size - opened.starts_at : 0;
    }
    // A device may have no input for good (a terminal nobody types on, /dev/ptmx): it is
    // waited on as a FIFO is, so that the first read cannot block.
    opened.waits = known && (S_ISFIFO(about.st_mode) || S_ISCHR(about.st_mode) || S_ISSOCK(about.st_mode));
    if (opened.waits) {
        pollfd waiting{fd.get(), POLLIN, 0};
        int ready;
        // Until a FIFO's writer has come, poll reports nothing, not even a hang-up.
        while ((ready = poll(&waiting, 1, wait_interval_ms)) == 0 || (ready < 0 && errno == EINTR))
            if (!observer(0)) {
                opened.failure = stop::cancelled;
                return opened;
            }
    }
    opened.fd = std::move(fd);
    return opened;
}

}  // namespace

opened_input open_input(const std::string& file, const chunk_observer& observer) {
    // A blocking open of a FIFO waits in the kernel for a writer, where no cancellation can
    // reach it; a non-blocking one returns at once and the wait happens in poll instead.
    return described(descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), false, observer);
}

opened_input open_input(descriptor opened, const chunk_observer& observer) {
    return described(std::move(opened), false, observer);
}

opened_input open_descriptor(int fd, const chunk_observer& observer) {
    return described(descriptor(fcntl(fd, F_DUPFD_CLOEXEC, 0)), true, observer);
}

int open_regular_file(const std::string& path, struct stat& info) {
    const descriptor place(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (place.get() < 0 || fstat(place.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    // The same file, whatever its name stands for by now.
    return open(("/proc/self/fd/" + std::to_string(place.get())).c_str(), O_RDONLY | O_CLOEXEC);
}

bool block_in_reads(const opened_input& input) {
    if (!input.waits) return true;
    const int flags = fcntl(input.fd.get(), F_GETFL);
    return flags >= 0 && fcntl(input.fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace fast_reader
