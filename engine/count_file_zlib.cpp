// Counting one file with zlib's gzip file interface.
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <unistd.h>

#include <zlib.h>

#include "count_file.h"

namespace fast_reader {
namespace {

// zlib's 8 KiB default input buffer costs 10 to 25 % against this on genome files.
constexpr unsigned int input_buffer_size = 128 * 1024;

static_assert(chunk_size <= std::numeric_limits<int>::max(), "gzread returns an int");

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

// Counts what `gz` decompresses to; `name` is what zlib puts before its messages.
file_outcome count_gz(const gz_handle& gz, const std::string& name, char* chunk,
                      const chunk_observer& keep_going) {
    file_outcome outcome;
    gzbuffer(gz.get(), input_buffer_size);

    int got;
    while ((got = gzread(gz.get(), chunk, static_cast<unsigned>(chunk_size))) > 0) {
        outcome.bytes += static_cast<size_t>(got);
        if (!keep_going(static_cast<size_t>(got))) {
            outcome.status = file_status::cancelled;
            outcome.message = "cancelled";
            return outcome;
        }
    }

    int error = Z_OK;
    const char* message = gzerror(gz.get(), &error);
    outcome.status = status_of(error);
    if (outcome.status != file_status::whole) {
        // gzerror puts the file name first; the outcome keeps only the reason.
        outcome.message = message;
        const std::string prefix = name + ": ";
        if (outcome.message.compare(0, prefix.size(), prefix) == 0)
            outcome.message.erase(0, prefix.size());
    }
    return outcome;
}

file_outcome cannot_open(int error) {
    file_outcome outcome;
    outcome.status = file_status::cannot_open;
    outcome.message = std::strerror(error ? error : ENOMEM);
    return outcome;
}

}  // namespace

file_outcome zlib_file_uncompressed_bytes(const std::filesystem::path& file, char* chunk,
                                          const chunk_observer& keep_going) {
    errno = 0;
    const gz_handle gz(gzopen(file.c_str(), "rb"));
    if (!gz) return cannot_open(errno);
    return count_gz(gz, file.native(), chunk, keep_going);
}

file_outcome zlib_descriptor_uncompressed_bytes(int descriptor, char* chunk,
                                                const chunk_observer& keep_going) {
    errno = 0;
    const gz_handle gz(gzdopen(descriptor, "rb"));
    if (!gz) {
        const int error = errno;
        close(descriptor);
        return cannot_open(error);
    }
    return count_gz(gz, "<fd:" + std::to_string(descriptor) + ">", chunk, keep_going);
}

#ifndef FAST_READER_HAVE_ISAL
const char* inflate_library() { return "zlib " ZLIB_VERSION; }
#endif

}  // namespace fast_reader
