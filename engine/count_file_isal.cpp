// Counting one file whole with ISA-L's inflate, reading the gzip framing around the deflate data.
//
// Intact files are counted here. A file whose gzip data is damaged (corrupt, cut short,
// unreadable) is counted again from its start by zlib's reading: what a damaged file counts is
// how zlib's reader stops on it, down to its buffer sizes, and zlib is the one to ask.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <isa-l.h>

#include "count_file.h"
#include "gzip_format.h"
#include "isal_stream.h"
#include "open_input.h"
#include "workspace.h"

namespace fast_reader {

workspace::workspace() : inflater(new inflate_state), trial_inflater(new inflate_state) {}
workspace::~workspace() {
    delete inflater;
    delete trial_inflater;
}

namespace {

// The compressed input, read in large blocks into the workspace.
struct input_blocks {
    input_blocks(int fd, uint8_t* buffer) : fd(fd), buffer(buffer), next(buffer) {}

    // Tries to have `want` bytes at `next`, keeping those already there; false on a read
    // error (errno kept in `error`). Fewer are there only at the end of the file.
    bool ensure(size_t want) {
        if (available >= want) return true;
        std::memmove(buffer, next, available);
        next = buffer;
        while (available < want && !at_end) {
            const ssize_t got = read(fd, buffer + available, workspace::input_size - available);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = errno;
                return false;
            }
            at_end = got == 0;
            available += static_cast<size_t>(got);
        }
        return true;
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

    const int fd;
    uint8_t* const buffer;
    uint8_t* next;
    size_t available = 0;
    bool at_end = false;
    int error = 0;
};

// One file's reading: the gzip members one after the other, or the bytes themselves when the
// file does not start like gzip.
class gzip_reading {
public:
    gzip_reading(int fd, workspace& space, const chunk_observer& observer)
        : in(fd, space.input), output(space.chunk, observer), stream(*space.inflater, output) {}

    stop run() {
        if (!in.ensure(2)) return unreadable();
        if (!starts_member()) return pass_through();
        do {
            if (const stop member_stop = member(); member_stop != stop::whole) return member_stop;
            // Whatever follows a member and does not start like one is not looked at.
            if (!in.ensure(2)) return unreadable();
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
            if (!output.add(in.available)) return stop::cancelled;
            in.consume(in.available);
            if (in.at_end) return output.close() ? stop::whole : stop::cancelled;
            if (!in.ensure(1)) return unreadable();
        }
    }

    stop member() {
        gzip::header_parser header;
        for (;;) {
            if (in.available == 0 && !in.ensure(1)) return unreadable();
            if (in.available == 0) return cut_short();
            const auto verdict = header.feed(in.next, in.available);
            in.consume(verdict.used);
            if (verdict.is == gzip::header_parser::state::corrupt) return corrupt(verdict.reason);
            if (verdict.is == gzip::header_parser::state::complete) break;
        }

        stream.start_member();
        for (;;) {
            if (in.available == 0 && !in.ensure(1)) return unreadable();
            const bool input_over = in.available == 0;
            const stop reached = stream.feed(in.next, in.available);
            in.consume(in.available);
            if (reached == stop::member_end) break;
            if (reached == stop::corrupt) return corrupt(stream.reason());
            if (reached != stop::needs_input) return reached;
            if (input_over) return cut_short();
        }
        if (!in.give_back(stream.unused_bits() / 8)) return corrupt("inflate read past its input");

        if (!in.ensure(gzip::trailer_size)) return unreadable();
        if (in.available < gzip::trailer_size) return cut_short();
        const gzip::trailer trailer = gzip::read_trailer(in.next);
        in.consume(gzip::trailer_size);
        if (trailer.crc != stream.crc()) return corrupt("incorrect data check");
        if (trailer.size != static_cast<uint32_t>(stream.member_bytes)) return corrupt("incorrect length check");
        return stop::whole;
    }

    stop corrupt(const char* why) {
        reason = why;
        return stop::corrupt;
    }
    stop unreadable() {
        reason = std::strerror(in.error);
        return stop::unreadable;
    }
    // The data just ends: what was made before counts, chunk begun included. A cancel the
    // observer asks for here is seen by whatever reads next.
    stop cut_short() {
        output.close();
        return stop::cut_short;
    }

    input_blocks in;
    chunk_tally output;
    isal_stream stream;
};

}  // namespace

file_outcome count_whole_file(const std::filesystem::path& file, workspace& space,
                              const chunk_observer& observer) {
    opened_input input = open_input(file, observer);
    if (input.failure != stop::whole) return outcome_of(0, input.failure, std::move(input.reason));

    gzip_reading reading(input.fd.get(), space, observer);
    const stop how = reading.run();
    const bool damaged = how == stop::cut_short || how == stop::unreadable || how == stop::corrupt;
    // A pipe cannot be read again: its outcome is the one seen here.
    if (!damaged || lseek(input.fd.get(), 0, SEEK_SET) != 0)
        return outcome_of(reading.bytes(), how, std::move(reading.reason));

    // The observer has heard of some bytes already; it hears only of what is new.
    size_t told = reading.bytes();
    const chunk_observer tell_new = [&](size_t size) {
        const size_t known = std::min(size, told);
        told -= known;
        return observer(size - known);
    };
    return zlib_count_descriptor(input.fd.release(), space.chunk, tell_new);
}

const char* inflate_library() {
    static const std::string name = "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." +
                                    std::to_string(ISAL_MINOR_VERSION) + "." +
                                    std::to_string(ISAL_PATCH_VERSION);
    return name.c_str();
}

}  // namespace fast_reader
