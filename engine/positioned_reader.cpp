// Reading a file by position, a buffer at a time, for pieces counted apart.
#include "positioned_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "open_input.h"

namespace fast_reader {

// Serves reads at any file offset from one lent buffer, refilled with pread only when the buffered
// window lacks what the caller needs. The constructor takes the file only if device, inode and
// size all match what was sized; otherwise `fd` stays -1 and `size` 0, so callers check is_open()
// first.
positioned_reader::positioned_reader(const std::string& path, const file_identity& sized,
                                     uint8_t* buffer, descriptor opened)
    : buffer(buffer) {
    struct stat info;
    if (opened.get() < 0) {
        opened = descriptor(open_regular_file(path, info));
        if (opened.get() < 0) return;
    } else if (fstat(opened.get(), &info) != 0) {
        return;
    }
    if (static_cast<uint64_t>(info.st_dev) == sized.device &&
        static_cast<uint64_t>(info.st_ino) == sized.inode && static_cast<uint64_t>(info.st_size) == sized.size) {
        size = sized.size;
        // Released so that `opened` no longer owns the descriptor; the destructor closes it
        // through `fd`.
        fd = opened.release();
    }
}

positioned_reader::~positioned_reader() {
    if (fd >= 0) close(fd);
}

positioned_reader::bytes positioned_reader::read(uint64_t offset, size_t length, size_t at_least) {
    // With bytes 0 to 99 buffered, a read at 98 with `at_least` 2 is served from them, perhaps
    // shorter than `length`; with 5, 103 > 100 refills from 98.
    if (offset < buffered_from || offset + at_least > buffered_from + buffered) {
        buffered_from = offset;
        buffered = 0;
        // One pread may return less than asked, so it repeats until the buffer is full; end of
        // file and errors both just leave `buffered` short.
        while (buffered < piece_read_size) {
            const ssize_t got = pread(fd, buffer + buffered, piece_read_size - buffered,
                                      static_cast<off_t>(offset + buffered));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            buffered += static_cast<size_t>(got);
        }
    }
    const size_t skip = static_cast<size_t>(offset - buffered_from);
    return {buffer + skip, std::min(length, buffered > skip ? buffered - skip : 0)};
}

}  // namespace fast_reader
