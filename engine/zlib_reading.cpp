// zlib's reading of one file through its gzip file interface: the reference count.
#include <unistd.h>

#include <limits>
#include <memory>
#include <new>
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
        case Z_MEM_ERROR: throw std::bad_alloc();  // the machinery's trouble, not the file's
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
        throw std::bad_alloc();
    }
    gzbuffer(gz.get(), input_buffer_size);

    size_t bytes = 0;
    int error = Z_OK;
    for (bool asked_again = false;; asked_again = true) {
        int got;
        while ((got = gzread(gz.get(), chunk, static_cast<unsigned>(chunk_size))) > 0) {
            bytes += static_cast<size_t>(got);
            if (!observer(static_cast<size_t>(got))) return outcome_of(bytes, stop::cancelled);
        }
        gzerror(gz.get(), &error);
        // A read that fills its chunk just before a cut leaves inflate waiting for more input.
        // When the input's end was met meanwhile, the next read says "end" without asking
        // inflate, so a stream cut in its trailer would pass as whole. Told to forget the end,
        // the reader asks inflate, which reports the cut; a whole stream stays whole.
        if (got < 0 || error != Z_OK || asked_again || bytes % chunk_size != 0) break;
        gzclearerr(gz.get());
    }
    // zlib copies input that does not start like gzip (an empty file too) as it is.
    if (error == Z_OK && gzdirect(gz.get())) return outcome_of(bytes, stop::not_gzip);
    std::string message = gzerror(gz.get(), &error);
    // gzerror puts "<fd:N>: " first; the outcome keeps only the reason.
    const size_t reason = message.find(": ");
    if (reason != std::string::npos) message.erase(0, reason + 2);
    return outcome_of(bytes, stop_of(error), std::move(message));
}

}  // namespace fast_reader
