// zlib's reading of one file through its gzip file interface: the reference count.
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>

#include <zlib.h>

#include "count_file.h"
#include "open_input.h"
#include "read_stop.h"

namespace fast_reader {
namespace {

// zlib's 8 KiB default input buffer costs 10 to 25 % against this on genome files.
constexpr unsigned int input_buffer_size = 128 * 1024;

static_assert(chunk_size <= std::numeric_limits<int>::max(), "gzread returns an int");

struct gz_closer {
    void operator()(gzFile gz) const { gzclose(gz); }
};
using gz_handle = std::unique_ptr<gzFile_s, gz_closer>;

stop stop_of(int zlib_error) {
    switch (zlib_error) {
        case Z_OK: return stop::whole;
        case Z_BUF_ERROR: return stop::cut_short;  // "unexpected end of file"
        case Z_DATA_ERROR: return stop::corrupt;
        default: return stop::unreadable;
    }
}

}  // namespace

file_outcome zlib_count_file(const std::filesystem::path& file, char* chunk,
                             const chunk_observer& observer) {
    opened_input input = open_input(file, observer);
    if (input.failure != stop::whole) return outcome_of(0, input.failure, std::move(input.reason));
    return zlib_count_descriptor(input.fd.release(), chunk, observer);
}

file_outcome zlib_count_descriptor(int descriptor, char* chunk, const chunk_observer& observer) {
    const gz_handle gz(gzdopen(descriptor, "rb"));  // from here on gzclose closes the descriptor
    if (!gz) {
        close(descriptor);
        return outcome_of(0, stop::cannot_open, "Cannot allocate memory");
    }
    gzbuffer(gz.get(), input_buffer_size);

    size_t bytes = 0;
    int got;
    while ((got = gzread(gz.get(), chunk, static_cast<unsigned>(chunk_size))) > 0) {
        bytes += static_cast<size_t>(got);
        if (!observer(static_cast<size_t>(got))) return outcome_of(bytes, stop::cancelled);
    }

    int error = Z_OK;
    std::string message = gzerror(gz.get(), &error);
    // gzerror puts "<fd:N>: " first; the outcome keeps only the reason.
    const size_t reason = message.find(": ");
    if (reason != std::string::npos) message.erase(0, reason + 2);
    return outcome_of(bytes, stop_of(error), std::move(message));
}

}  // namespace fast_reader
