// Counting one file with zlib's gzip file interface.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <zlib.h>

#include "count_file.h"
#include "open_input.h"

namespace fast_reader {
namespace {

// zlib's 8 KiB default input buffer costs 10 to 25 % against this on genome files.
constexpr unsigned int input_buffer_size = 128 * 1024;

static_assert(chunk_size <= std::numeric_limits<int>::max(), "gzread returns an int");

// Runs on every return once the handle is set, so a cancelled or damaged read releases its
// descriptor too.
struct gz_closer {
    void operator()(gzFile gz) const { gzclose(gz); }
};
using gz_handle = std::unique_ptr<gzFile_s, gz_closer>;

file_status status_of(int zlib_error) {
    switch (zlib_error) {
        case Z_OK: return file_status::whole;
        case Z_BUF_ERROR: return file_status::truncated;  // "unexpected end of file"
        case Z_DATA_ERROR: return file_status::corrupt;
        default: return file_status::read_error;
    }
}

}  // namespace

file_outcome zlib_file_uncompressed_bytes(const std::filesystem::path& file, char* chunk,
                                          const chunk_observer& keep_going) {
    // A negative result leaves its reason in errno, where ECANCELED stands for the observer's stop
    // rather than a failure to open.
    const int fd = open_input(file, keep_going);
    if (fd < 0) return errno == ECANCELED ? cancelled(0) : cannot_open(errno);
    return zlib_descriptor_uncompressed_bytes(fd, chunk, keep_going);
}

// Owns the descriptor from the call on: it is closed here when gzdopen fails, and by the handle
// otherwise.
file_outcome zlib_descriptor_uncompressed_bytes(int descriptor, char* chunk,
                                                const chunk_observer& keep_going) {
    const gz_handle gz(gzdopen(descriptor, "rb"));  // from here on gzclose closes the descriptor
    if (!gz) {
        close(descriptor);
        return cannot_open(ENOMEM);
    }
    // Must come before the first gzread, which allocates the buffers; after that zlib refuses a
    // new size.
    gzbuffer(gz.get(), input_buffer_size);

    file_outcome outcome;
    int got;
    while ((got = gzread(gz.get(), chunk, static_cast<unsigned>(chunk_size))) > 0) {
        outcome.bytes += static_cast<size_t>(got);
        // The chunk is added before the observer is asked, so a cancelled outcome includes it.
        if (!keep_going(static_cast<size_t>(got))) return cancelled(outcome.bytes);
    }

    // The loop ends on 0 as well as on -1, and data cut short can end in a plain 0, so only
    // gzerror tells a whole file from a damaged one.
    int error = Z_OK;
    const char* message = gzerror(gz.get(), &error);
    outcome.status = status_of(error);
    if (outcome.status != file_status::whole) {
        // gzerror puts "<fd:N>: " first; the outcome keeps only the reason.
        outcome.message = message;
        // "<fd:3>: unexpected end of file" becomes "unexpected end of file"; a message without ":
        // " stays as it is.
        const size_t reason = outcome.message.find(": ");
        if (reason != std::string::npos) outcome.message.erase(0, reason + 2);
    }
    return outcome;
}

#ifndef FAST_READER_HAVE_ISAL
const char* inflate_library() { return "zlib " ZLIB_VERSION; }
#endif

}  // namespace fast_reader
