// Counting one file whole with ISA-L's inflate, reading the gzip framing around the deflate data.
//
// Intact files are counted here. A file whose gzip data is damaged (corrupt, cut short,
// unreadable) is counted again from its start by zlib's reading: what a damaged file counts is
// how zlib's reader stops on it, down to its buffer sizes, and zlib is the one to ask.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <isa-l.h>

#include "count_file.h"
#include "gzip_format.h"
#include "isal_stream.h"
#include "open_input.h"
#include "workspace.h"

namespace fast_reader {

static_assert(sizeof(inflate_states) <= inflate_states_room && alignof(inflate_states) <= alignof(std::max_align_t),
              "the inflate states fit their room in the workspace");
workspace::workspace() : inflaters(new (inflaters_room) inflate_states) {}
workspace::~workspace() { inflaters->~inflate_states(); }

namespace {

// The compressed input of a whole read, read into the workspace as much at a time as fits.
struct stream_input {
    // The reads of a FIFO or a device do not block: waiting is poll's, which asks the observer.
    // Readers that share a FIFO all hear "ready" when only one of them will get the bytes.
    // A regular file is read straight away.
    stream_input(const opened_input& input, uint8_t* buffer, const chunk_observer& observer)
        : fd(input.fd.get()), buffer(buffer), next(buffer), waits(input.waits), size(input.regular_size),
          observer(observer) {}

    // Tries to have `want` bytes at `next`, keeping those already there. Fewer are there only
    // at the end of the file. Unreadable (errno kept in `error`) or cancelled otherwise.
    stop ensure(size_t want) {
        if (available >= want) return stop::whole;
        // The last bytes consumed stay in front: inflate may hand some of them back.
        const size_t behind = std::min(look_behind, static_cast<size_t>(next - buffer));
        std::memmove(buffer, next - behind, behind + available);
        next = buffer + behind;
        while (available < want && !at_end) {
            // Input that makes no output (a long header, empty members) must not keep a
            // cancelled call waiting, nor a device whose read would block for good.
            if (!observer(0)) return stop::cancelled;
            pollfd waiting{fd, POLLIN, 0};
            if (waits && poll(&waiting, 1, wait_interval_ms) == 0) continue;  // nothing yet
            uint8_t* const end = next + available;
            const auto room = static_cast<size_t>(buffer + input_size - end);
            const ssize_t got = read(fd, end, room);
            if (got < 0 && errno == EINTR) continue;
            // Only a file the system cannot read at once says so: from now on it is waited for.
            if (got < 0 && errno == EAGAIN) {
                waits = true;
                continue;
            }
            if (got < 0) {
                error = errno;
                return stop::unreadable;
            }
            read_so_far += static_cast<uint64_t>(got);
            // A read that stops short at the size the file had when opened found its end then,
            // as the next read would say at once: the file counts as it was at that read. Any
            // other (grown or cut since it was opened, or a size that says nothing, as in /proc)
            // is read on until a read gives nothing.
            at_end = got == 0 || (size && static_cast<size_t>(got) < room && read_so_far == *size);
            available += static_cast<size_t>(got);
        }
        return stop::whole;
    }
    void consume(size_t bytes) {
        next += bytes;
        available -= bytes;
    }
    // Hands back the last `bytes` consumed; false when they are no longer in the buffer.
    bool give_back(size_t bytes) {
        if (bytes > static_cast<size_t>(next - buffer)) return false;
        next -= bytes;
        available += bytes;
        return true;
    }

    // ISA-L keeps up to its header buffer of input from one call to the next.
    static constexpr size_t look_behind = ISAL_DEF_MAX_HDR_SIZE + sizeof(uint64_t);

    const int fd;
    uint8_t* const buffer;
    uint8_t* next;
    size_t available = 0;
    bool at_end = false;
    int error = 0;

private:
    bool waits;
    const std::optional<uint64_t> size;
    uint64_t read_so_far = 0;
    const chunk_observer& observer;
};

// Whether deflate data begins as compressors write it for no data: one final block of the
// fixed code holding only its end code, 10 bits within the first two bytes.
bool holds_no_data(const uint8_t* deflate, size_t size) {
    return size >= 2 && deflate[0] == 0x03 && (deflate[1] & 0x03) == 0;
}

// One file's reading: the gzip members one after the other, or the bytes themselves when the
// file does not start like gzip.
class gzip_reading {
public:
    gzip_reading(const opened_input& input, workspace& space, const chunk_observer& observer,
                 sequence_census* census)
        : in(input, space.input, observer), output(space.chunk, observer, census),
          stream(space.inflaters->reading, output) {}

    stop run() {
        if (const stop read = in.ensure(2); read != stop::whole) return failed(read);
        if (!starts_member()) return pass_through();
        do {
            if (const stop member_stop = member(); member_stop != stop::whole) return member_stop;
            // Whatever follows a member and does not start like one is not looked at.
            if (const stop read = in.ensure(2); read != stop::whole) return failed(read);
        } while (starts_member());
        return output.close() ? stop::whole : stop::cancelled;
    }

    // As zlib's reader, a chunk that meets damage is not counted, unless the data just ends.
    // The observer has heard of all of them.
    size_t bytes() const { return output.told; }
    std::string reason;

private:
    bool starts_member() const { return gzip::starts_member(in.next, in.available); }

    stop pass_through() {
        for (;;) {
            if (!output.add_from(in.next, in.available)) return stop::cancelled;
            in.consume(in.available);
            if (in.at_end) return output.close() ? stop::not_gzip : stop::cancelled;
            if (const stop read = in.ensure(1); read != stop::whole) return failed(read);
        }
    }

    stop member() {
        gzip::header_parser header;
        for (;;) {
            if (const stop read = in.ensure(1); read != stop::whole) return failed(read);
            if (in.available == 0) return cut_short();
            const auto verdict = header.feed(in.next, in.available);
            in.consume(verdict.used);
            if (verdict.is == gzip::header_parser::state::corrupt) return corrupt(verdict.reason);
            if (verdict.is == gzip::header_parser::state::complete) break;
        }

        // Starting ISA-L's inflate costs about a microsecond, several times all the rest of an
        // empty member: a file of millions of them is read at zlib's pace only so.
        uint32_t crc = 0;
        uint64_t bytes = 0;
        if (const stop read = in.ensure(2); read != stop::whole) return failed(read);
        if (holds_no_data(in.next, in.available)) {
            in.consume(2);
        } else {
            if (const stop inflated = inflate_member(); inflated != stop::whole) return inflated;
            crc = stream.crc();
            bytes = stream.member_bytes;
        }

        if (const stop read = in.ensure(gzip::trailer_size); read != stop::whole) return failed(read);
        if (in.available < gzip::trailer_size) return cut_short();
        const gzip::trailer trailer = gzip::read_trailer(in.next);
        in.consume(gzip::trailer_size);
        if (const char* mismatch = gzip::trailer_mismatch(trailer, crc, bytes)) return corrupt(mismatch);
        return stop::whole;
    }

    // A member's deflate data, up to its trailer.
    stop inflate_member() {
        stream.start_member();
        for (;;) {
            if (const stop read = in.ensure(1); read != stop::whole) return failed(read);
            const bool input_over = in.available == 0;
            const stop reached = stream.feed(in.next, in.available);
            in.consume(in.available);
            if (reached == stop::member_end) break;
            if (reached == stop::corrupt) return corrupt(stream.reason());
            if (reached != stop::needs_input) return reached;
            if (input_over) return cut_short();
        }
        if (!in.give_back(stream.unused_bits() / 8)) return corrupt("inflate read past its input");
        return stop::whole;
    }

    stop corrupt(const char* why) {
        reason = why;
        return stop::corrupt;
    }
    // Why input could not be had: unreadable, or cancelled.
    stop failed(stop read) {
        if (read == stop::unreadable) reason = std::strerror(in.error);
        return read;
    }
    // The data just ends: what was made before counts, chunk begun included. A cancel the
    // observer asks for here is seen by whatever reads next.
    stop cut_short() {
        output.close();
        return stop::cut_short;
    }

    stream_input in;
    chunk_tally output;
    isal_stream stream;
};

}  // namespace

file_outcome count_whole_file(const std::string& file, workspace& space,
                              const chunk_observer& observer, sequence_census* census) {
    return count_opened_input(open_input(file, observer), space, observer, census);
}

file_outcome count_opened_input(opened_input input, workspace& space, const chunk_observer& observer,
                                sequence_census* census) {
    if (input.failure != stop::whole) return outcome_of(0, input.failure, std::move(input.reason));

    size_t told;
    {
        gzip_reading reading(input, space, observer, census);
        const stop how = reading.run();
        const bool damaged = how == stop::cut_short || how == stop::unreadable || how == stop::corrupt;
        // A pipe cannot be read again: its outcome is the one seen here.
        const auto start = static_cast<off_t>(input.starts_at);
        if (!damaged || lseek(input.fd.get(), start, SEEK_SET) != start || !block_in_reads(input))
            return outcome_of(reading.bytes(), how, std::move(reading.reason));
        told = reading.bytes();
    }

    // The observer has heard of some bytes already; it hears only of what is new.
    const chunk_observer tell_new = [&](size_t size) {
        const size_t known = std::min(size, told);
        told -= known;
        return observer(size - known);
    };
    if (census) census->restart();
    return zlib_count_descriptor(input.fd.release(), space.chunk, tell_new, census);
}

const char* inflate_library() {
    static const std::string name = "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." +
                                    std::to_string(ISAL_MINOR_VERSION) + "." +
                                    std::to_string(ISAL_PATCH_VERSION);
    return name.c_str();
}

}  // namespace fast_reader
