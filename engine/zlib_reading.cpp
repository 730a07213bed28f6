// zlib's reading of one file, the reference count: the steps of zlib's gzip file reader, taken
// with zlib's own inflate.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <zlib.h>

#include "count_file.h"
#include "gzip_format.h"
#include "open_input.h"
#include "read_stop.h"

namespace fast_reader {
namespace {

// zlib's 8 KiB default input buffer costs 10 to 25 % against this on genome files.
constexpr unsigned int input_buffer_size = 128 * 1024;
// The reader's own output buffer is twice its input buffer.
constexpr unsigned int output_buffer_size = 2 * input_buffer_size;
static_assert(chunk_size >= output_buffer_size, "a read of a chunk may inflate straight into it");

// gzread's reading of a descriptor, step for step: the same reads of the same sizes, inflate
// called with the same input and the same room for output, and so the same bytes counted and
// the same error where a file is damaged, which is what makes it the reference. gzread itself
// returns only once it has output, and a file of empty members can keep it for seconds; here
// the observer is asked before every read of input. As gzread, a read fills the chunk in order,
// from the reader's own buffer when less than that is wanted.
class gzip_file_reading {
public:
    gzip_file_reading(int fd, char* chunk, const chunk_observer& observer)
        : fd(fd), chunk(reinterpret_cast<unsigned char*>(chunk)),
          input(new unsigned char[input_buffer_size]), output(new unsigned char[output_buffer_size]),
          observer(observer) {
        if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::bad_alloc();
    }
    ~gzip_file_reading() { inflateEnd(&stream); }
    gzip_file_reading(const gzip_file_reading&) = delete;
    gzip_file_reading& operator=(const gzip_file_reading&) = delete;

    // As gzread(chunk, chunk_size): the bytes read, fewer only at the end; -1 on an error, the
    // chunk's bytes then lost, or when the observer says to stop (`cancelled`).
    long read_chunk() {
        size_t wanted = chunk_size, got = 0;
        do {
            size_t bytes;
            if (buffered > 0) {
                bytes = std::min<size_t>(buffered, wanted);
                std::memcpy(chunk + got, buffered_at, bytes);
                buffered_at += bytes;
                buffered -= static_cast<unsigned>(bytes);
            } else if (at_end && stream.avail_in == 0) {
                break;
            } else if (how == mode::look || wanted < output_buffer_size) {
                if (fetch() == -1) return -1;
                continue;
            } else if (how == mode::copy) {
                unsigned loaded;
                if (load(chunk + got, static_cast<unsigned>(wanted), loaded) == -1) return -1;
                bytes = loaded;
            } else {
                stream.avail_out = static_cast<unsigned>(wanted);
                stream.next_out = chunk + got;
                if (decompress() == -1) return -1;
                bytes = std::exchange(buffered, 0);
            }
            wanted -= bytes;
            got += bytes;
        } while (wanted > 0);
        return static_cast<long>(got);
    }

    // As gzdirect: no member was seen, so the input was its own data.
    bool passed_through() const { return direct; }

    // As gzclearerr: forgets the error and the input's end.
    void clear_error() {
        at_end = false;
        error = Z_OK;
        message.clear();
    }

    int error = Z_OK;
    std::string message;  // the reason, in zlib's words
    bool cancelled = false;

private:
    enum class mode { look, copy, gzip };

    void fail(int why, std::string reason) {
        error = why;
        message = std::move(reason);
    }

    // Reads until `want` bytes or the end; -1 on a read error or a cancel.
    int load(unsigned char* buffer, unsigned want, unsigned& got) {
        got = 0;
        ssize_t read_now;
        do {
            if (!observer(0)) {
                cancelled = true;
                return -1;
            }
            read_now = read(fd, buffer + got, want - got);
            if (read_now <= 0) break;
            got += static_cast<unsigned>(read_now);
        } while (got < want);
        if (read_now < 0) {
            fail(Z_ERRNO, std::strerror(errno));
            return -1;
        }
        if (read_now == 0) at_end = true;
        return 0;
    }

    // Moves the input left to the front of the buffer and fills the rest.
    int refill() {
        if (error != Z_OK && error != Z_BUF_ERROR) return -1;
        if (at_end) return 0;
        if (stream.avail_in > 0) std::memmove(input.get(), stream.next_in, stream.avail_in);
        unsigned got;
        if (load(input.get() + stream.avail_in, input_buffer_size - stream.avail_in, got) == -1) return -1;
        stream.avail_in += got;
        stream.next_in = input.get();
        return 0;
    }

    // At the start or after a member: another member, the bytes themselves when the file
    // does not start as gzip, or the end (what follows a member and is not one is ignored).
    int look() {
        if (stream.avail_in < 2) {
            if (refill() == -1) return -1;
            if (stream.avail_in == 0) return 0;
        }
        if (gzip::starts_member(stream.next_in, stream.avail_in)) {
            inflateReset(&stream);
            how = mode::gzip;
            direct = false;
            return 0;
        }
        if (!direct) {
            stream.avail_in = 0;
            at_end = true;
            buffered = 0;
            return 0;
        }
        buffered = stream.avail_in;
        buffered_at = stream.next_in;
        stream.avail_in = 0;
        how = mode::copy;
        return 0;
    }

    // Inflates into the room set in the stream, up to its end or the member's.
    int decompress() {
        int result = Z_OK;
        const unsigned room = stream.avail_out;
        do {
            if (stream.avail_in == 0 && refill() == -1) return -1;
            if (stream.avail_in == 0) {
                fail(Z_BUF_ERROR, "unexpected end of file");
                break;
            }
            result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR || result == Z_NEED_DICT) {
                fail(Z_STREAM_ERROR, "internal error: inflate stream corrupt");
                return -1;
            }
            if (result == Z_MEM_ERROR) {
                fail(Z_MEM_ERROR, "out of memory");
                return -1;
            }
            if (result == Z_DATA_ERROR) {
                fail(Z_DATA_ERROR, stream.msg ? stream.msg : "compressed data error");
                return -1;
            }
        } while (stream.avail_out > 0 && result != Z_STREAM_END);
        buffered = room - stream.avail_out;
        if (result == Z_STREAM_END) how = mode::look;
        return 0;
    }

    // Fills the reader's buffer with output, going through members without any.
    int fetch() {
        do {
            switch (how) {
                case mode::look:
                    if (look() == -1) return -1;
                    if (how == mode::look) return 0;
                    break;
                case mode::copy:
                    buffered_at = output.get();
                    return load(output.get(), output_buffer_size, buffered);
                case mode::gzip:
                    buffered_at = output.get();
                    stream.avail_out = output_buffer_size;
                    stream.next_out = output.get();
                    if (decompress() == -1) return -1;
                    break;
            }
        } while (buffered == 0 && (!at_end || stream.avail_in > 0));
        return 0;
    }

    const int fd;
    unsigned char* const chunk;
    const std::unique_ptr<unsigned char[]> input;
    const std::unique_ptr<unsigned char[]> output;  // the reader's own, for reads of less than it
    const chunk_observer& observer;
    z_stream stream{};
    mode how = mode::look;
    bool at_end = false;
    bool direct = true;     // no member seen yet: bytes that are no gzip are the data
    unsigned buffered = 0;  // output in the reader's buffer not yet counted
    const unsigned char* buffered_at = nullptr;
};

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

file_outcome zlib_count_file(const std::string& file, char* chunk,
                             const chunk_observer& observer, sequence_census* census) {
    return zlib_count_input(open_input(file, observer), chunk, observer, census);
}

file_outcome zlib_count_input(opened_input input, char* chunk, const chunk_observer& observer,
                              sequence_census* census) {
    if (input.failure != stop::whole) return outcome_of(0, input.failure, std::move(input.reason));
    if (!block_in_reads(input)) return outcome_of(0, stop::cannot_open, std::strerror(errno));
    return zlib_count_descriptor(input.fd.release(), chunk, observer, census);
}

file_outcome zlib_count_descriptor(int descriptor, char* chunk, const chunk_observer& observer,
                                   sequence_census* census) {
    const fast_reader::descriptor owned(descriptor);
    gzip_file_reading reading(owned.get(), chunk, observer);

    size_t bytes = 0;
    for (bool asked_again = false;; asked_again = true) {
        long got;
        while ((got = reading.read_chunk()) > 0) {
            bytes += static_cast<size_t>(got);
            if (census) census->feed(chunk, static_cast<size_t>(got));
            if (!observer(static_cast<size_t>(got))) return outcome_of(bytes, stop::cancelled);
        }
        if (reading.cancelled) return outcome_of(bytes, stop::cancelled);
        // A read that fills its chunk just before a cut leaves inflate waiting for more input.
        // When the input's end was met meanwhile, the next read says "end" without asking
        // inflate, so a stream cut in its trailer would pass as whole. Told to forget the end,
        // the reader asks inflate, which reports the cut; a whole stream stays whole.
        if (got < 0 || reading.error != Z_OK || asked_again || bytes % chunk_size != 0) break;
        reading.clear_error();
    }
    // zlib copies input that does not start like gzip (an empty file too) as it is.
    if (reading.error == Z_OK && reading.passed_through()) return outcome_of(bytes, stop::not_gzip);
    return outcome_of(bytes, stop_of(reading.error), std::move(reading.message));
}

}  // namespace fast_reader
