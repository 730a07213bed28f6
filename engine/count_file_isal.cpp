// Counting one file with ISA-L's inflate, reading the gzip framing around the deflate data here.
//
// Intact files are counted here. A file whose gzip data is damaged (corrupt, cut short,
// unreadable) is counted again from its start by the zlib path: what a damaged file counts is
// how zlib's reader stops on it, down to its buffer sizes, and zlib is the one to ask.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include <isa-l.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "count_file.h"
#include "open_input.h"

namespace fast_reader {
namespace {

constexpr size_t input_size = size_t{1} << 20;

// A worker keeps one for all the files it counts, so a long list of small files costs no
// allocation per file.
struct workspace {
    inflate_state inflater;
    uint8_t input[input_size];
};

workspace& this_workers_workspace() {
    thread_local std::unique_ptr<workspace> space;
    if (!space) space.reset(new workspace);
    return *space;
}

struct descriptor {
    explicit descriptor(int fd) : fd(fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd >= 0) close(fd);
    }
    int release() { return std::exchange(fd, -1); }
    int fd;
};

// The compressed input, read in large blocks.
struct input_blocks {
    input_blocks(int fd, uint8_t* buffer) : fd(fd), buffer(buffer), next(buffer) {}

    // Tries to have `want` bytes at `next`, keeping those already there; false on a read
    // error (errno kept in `error`). Fewer are there only at the end of the file.
    bool ensure(size_t want) {
        if (available >= want) return true;
        std::memmove(buffer, next, available);
        next = buffer;
        while (available < want && !at_end) {
            const ssize_t got = read(fd, buffer + available, input_size - available);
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

    const int fd;
    uint8_t* const buffer;
    uint8_t* next;
    size_t available = 0;
    bool at_end = false;
    int error = 0;
};

enum class ending { whole, cancelled, damaged };

// One file's count: the gzip members one after the other, or the bytes themselves when the
// file does not start like gzip.
class gzip_count {
public:
    gzip_count(int fd, workspace& space, char* chunk, const chunk_observer& keep_going)
        : in(fd, space.input), inflater(space.inflater), chunk(chunk), keep_going(keep_going) {}

    ending run() {
        if (!in.ensure(2)) return read_failed();
        if (!starts_member()) return pass_through();
        isal_inflate_init(&inflater);
        inflater.crc_flag = ISAL_GZIP_NO_HDR;  // ISA-L keeps the CRC; the trailer is read here
        do {
            const ending member_ending = member();
            if (member_ending != ending::whole) return member_ending;
            // Whatever follows a member and does not start like one is not looked at.
            if (!in.ensure(2)) return read_failed();
        } while (starts_member());
        return finish();
    }

    // The chunks counted so far: the count of a file that ends here.
    size_t bytes = 0;
    // Why the file is damaged, when it is.
    file_status damage = file_status::whole;
    std::string reason;

private:
    bool starts_member() const {
        return in.available >= 2 && in.next[0] == 0x1f && in.next[1] == 0x8b;
    }

    ending pass_through() {
        for (;;) {
            if (!emit(in.available)) return ending::cancelled;
            in.consume(in.available);
            if (in.at_end) return finish();
            if (!in.ensure(1)) return read_failed();
        }
    }

    ending member() {
        if (const char* fault = header()) return stopped_by(fault);
        isal_inflate_reset(&inflater);
        size_t member_bytes = 0;
        while (inflater.block_state != ISAL_BLOCK_FINISH) {
            if (in.available == 0 && !in.ensure(1)) return read_failed();
            // At the end of the input ISA-L still hands over what it has decoded, then stops.
            const bool input_over = in.available == 0;
            const size_t space = chunk_size - filled;
            inflater.next_in = in.next;
            inflater.avail_in = static_cast<uint32_t>(in.available);
            inflater.next_out = reinterpret_cast<uint8_t*>(chunk + filled);
            inflater.avail_out = static_cast<uint32_t>(space);
            const int result = isal_inflate(&inflater);
            const size_t made = space - inflater.avail_out;
            member_bytes += made;
            if (!emit(made)) return ending::cancelled;
            // On an error ISA-L may hand back more input than it was given in this call.
            if (result != ISAL_DECOMP_OK) return corrupt(inflate_error(result));
            if (inflater.avail_in > in.available) return corrupt("inflate read past its input");
            const size_t used = in.available - inflater.avail_in;
            in.consume(used);
            if (used == 0 && made == 0 && inflater.block_state != ISAL_BLOCK_FINISH)
                return input_over ? cut_short() : corrupt("inflate made no progress");
        }

        // ISA-L reads ahead by up to 8 bytes; the whole ones among them begin the trailer.
        const size_t read_ahead = static_cast<size_t>(inflater.read_in_length) / 8;
        if (read_ahead > static_cast<size_t>(in.next - in.buffer))
            return corrupt("inflate read past its input");
        in.next -= read_ahead;
        in.available += read_ahead;

        uint8_t trailer[8];
        if (const char* fault = take(trailer, sizeof trailer)) return stopped_by(fault);
        if (little_endian(trailer) != inflater.crc) return corrupt("incorrect data check");
        if (little_endian(trailer + 4) != static_cast<uint32_t>(member_bytes))
            return corrupt("incorrect length check");
        return ending::whole;
    }

    // Reads a member's header under zlib's rules; null when it is sound, else what is wrong.
    const char* header() {
        uint8_t fixed[10];
        uint32_t crc = 0;
        if (const char* fault = take(fixed, sizeof fixed, &crc)) return fault;
        const uint8_t flags = fixed[3];
        if (fixed[2] != 8) return "unknown compression method";
        if (flags & 0xe0) return "unknown header flags set";
        if (flags & 0x04) {  // FEXTRA
            uint8_t length[2];
            if (const char* fault = take(length, 2, &crc)) return fault;
            for (size_t left = length[0] | length[1] << 8; left > 0;) {
                uint8_t skipped[256];
                const size_t step = std::min(left, sizeof skipped);
                if (const char* fault = take(skipped, step, &crc)) return fault;
                left -= step;
            }
        }
        for (const uint8_t text_flag : {0x08, 0x10}) {  // FNAME, FCOMMENT: zero-terminated
            if (!(flags & text_flag)) continue;
            for (uint8_t byte = 1; byte != 0;)
                if (const char* fault = take(&byte, 1, &crc)) return fault;
        }
        if (flags & 0x02) {  // FHCRC: the low half of the header's CRC-32
            const uint32_t expected = crc & 0xffff;
            uint8_t check[2];
            if (const char* fault = take(check, 2)) return fault;
            if (static_cast<uint32_t>(check[0] | check[1] << 8) != expected)
                return "header crc mismatch";
        }
        return nullptr;
    }

    // Copies the next `size` bytes of input to `to`, adding them to `crc` when given.
    const char* take(uint8_t* to, size_t size, uint32_t* crc = nullptr) {
        while (size > 0) {
            if (in.available == 0) {
                if (!in.ensure(1)) return unreadable;
                if (in.available == 0) return ends_early;
            }
            const size_t step = std::min(size, in.available);
            std::memcpy(to, in.next, step);
            if (crc) *crc = crc32_gzip_refl(*crc, in.next, step);
            in.consume(step);
            to += step;
            size -= step;
        }
        return nullptr;
    }

    static uint32_t little_endian(const uint8_t* bytes) {
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }

    static const char* inflate_error(int result) {
        switch (result) {
            case ISAL_INVALID_BLOCK: return "invalid deflate block";
            case ISAL_INVALID_SYMBOL: return "invalid deflate code";
            case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
            default: return "invalid compressed data";
        }
    }

    // Counts `size` more bytes of output, telling the observer of every chunk filled.
    bool emit(size_t size) {
        while (size > 0) {
            const size_t step = std::min(size, chunk_size - filled);
            filled += step;
            size -= step;
            if (filled == chunk_size) {
                bytes += chunk_size;
                filled = 0;
                if (!keep_going(chunk_size)) return false;
            }
        }
        return true;
    }

    ending finish() {
        bytes += filled;
        if (filled > 0 && !keep_going(filled)) return ending::cancelled;
        filled = 0;
        return ending::whole;
    }

    // As zlib's reader, a chunk that meets damage is not counted, unless the data just ends.
    ending damaged(file_status status, std::string why) {
        damage = status;
        reason = std::move(why);
        return ending::damaged;
    }
    ending corrupt(const char* why) { return damaged(file_status::corrupt, why); }
    ending read_failed() { return damaged(file_status::read_error, std::strerror(in.error)); }
    ending cut_short() {
        bytes += filled;
        filled = 0;
        return damaged(file_status::truncated, ends_early);
    }

    // What take() says when the input fails; any other fault is corrupt data.
    static constexpr const char* ends_early = "unexpected end of file";
    static constexpr const char* unreadable = "read error";
    ending stopped_by(const char* fault) {
        if (fault == ends_early) return cut_short();
        if (fault == unreadable) return read_failed();
        return corrupt(fault);
    }

    input_blocks in;
    inflate_state& inflater;
    char* const chunk;
    size_t filled = 0;  // bytes of the current chunk
    const chunk_observer& keep_going;
};

}  // namespace

file_outcome isal_file_uncompressed_bytes(const std::filesystem::path& file, char* chunk,
                                          const chunk_observer& keep_going) {
    descriptor fd(open_input(file, keep_going));
    if (fd.fd < 0) return errno == ECANCELED ? cancelled(0) : cannot_open(errno);

    gzip_count count(fd.fd, this_workers_workspace(), chunk, keep_going);
    const ending how = count.run();
    if (how == ending::cancelled) return cancelled(count.bytes);
    file_outcome outcome;
    outcome.bytes = count.bytes;
    if (how != ending::damaged) return outcome;

    // A pipe cannot be read again: its outcome is the one seen here.
    if (lseek(fd.fd, 0, SEEK_SET) != 0) {
        outcome.status = count.damage;
        outcome.message = count.reason;
        return outcome;
    }
    // The observer has been told of count.bytes already; it hears only of what is new.
    size_t told = count.bytes;
    const chunk_observer tell_new = [&](size_t size) {
        const size_t known = std::min(size, told);
        told -= known;
        return keep_going(size - known);
    };
    return zlib_descriptor_uncompressed_bytes(fd.release(), chunk, tell_new);
}

const char* inflate_library() {
    static const std::string name = "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." +
                                    std::to_string(ISAL_MINOR_VERSION) + "." +
                                    std::to_string(ISAL_PATCH_VERSION);
    return name.c_str();
}

}  // namespace fast_reader
