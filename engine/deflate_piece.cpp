// Reading one piece of a gzip file with ISA-L, from a member's header or a deflate block inside
// a member.
#include "deflate_piece.h"

#include <algorithm>

#include "gzip_format.h"
#include "isal_stream.h"
#include "workspace.h"

namespace fast_reader {
namespace {

class piece_reading {
public:
    using verdict = piece_count::verdict;

    piece_reading(positioned_reader& file, piece_ends& ends, workspace& space, chunk_tally& output,
                  const chunk_observer& observer)
        : file(file), ends(ends), output(output), observer(observer), stream(space.inflaters->reading, output),
          trial_output(space.chunk, ignore_output), trial(space.inflaters->trial, trial_output), next(ends.first),
          looked_up(next >= ends.count) {}

    piece_count run(piece_start start) {
        std::optional<verdict> ended;
        if (start.at_member) ended = begin_member(start.bit >> 3);
        else begin_inside(start.bit);
        while (!ended && !(ended = inflate_member())) ended = begin_member(next_header);
        piece.how = *ended;
        piece.ended_at = next;
        return piece;
    }

private:
    // Makes `target` the first start from index `next` on, once the reading has come as far as
    // where it may lie: no start lies before ends.earliest, so starts far ahead (say, in bytes
    // after the gzip data) are never searched for by a piece that does not get there.
    void look_up_to(uint64_t bit) {
        while (!looked_up && ends.earliest(next) <= bit) {
            target = ends.start(next);
            if (target) looked_up = true;
            else looked_up = ++next >= ends.count;
        }
    }
    // The bit the reading may go up to before it must look up the next start; the file's end
    // once every later start is passed.
    uint64_t limit_bit() const {
        if (!looked_up) return ends.earliest(next);
        return target ? target->bit : file.size * 8;
    }
    void pass_target() {
        target.reset();
        looked_up = ++next >= ends.count;
    }
    // Past every start before `bit`: the piece went over them, so they were no true starts.
    void pass_targets_before(uint64_t bit) {
        for (look_up_to(bit); target && target->bit < bit; look_up_to(bit)) pass_target();
    }

    void begin_inside(uint64_t bit) {
        uint64_t byte = bit >> 3;
        const unsigned skip_bits = bit & 7;
        uint8_t first_byte = 0;
        if (skip_bits) {
            const auto first = file.read(byte++, 1, 1);
            if (first.size) first_byte = first.data[0];
        }
        stream.start_inside(first_byte, skip_bits);
        own_member = false;
        fed_to = byte;
    }

    // At the header of a member at `offset`, or the file's end: how the piece ends here, or
    // none when the member is begun.
    std::optional<verdict> begin_member(uint64_t offset) {
        pass_targets_before(offset * 8);
        if (target && target->at_member && target->bit == offset * 8) return verdict::proven;
        if (offset == file.size) return verdict::proven;  // past every start
        std::optional<uint32_t> bgzf_size;
        const auto data_start = member_data_start(file, offset, file.size, observer, &bgzf_size);
        // Bytes that are no member (trailing garbage, a broken header): the whole read knows.
        if (!data_start) return observer(0) ? verdict::unusual : verdict::cancelled;
        pass_targets_before(*data_start * 8);
        if (target && !target->at_member && target->bit == *data_start * 8) {
            piece.open = 0;  // the next piece counts this member from its first block
            return verdict::proven;
        }
        stream.start_member();
        own_member = true;
        bgzf_end = bgzf_size ? std::optional<uint64_t>(offset + *bgzf_size) : std::nullopt;
        fed_to = *data_start;
        return std::nullopt;
    }

    // Inflates the member begun up to its end, proving each block start it meets on the way:
    // how the piece ends, or none when the member ended and the next header is at next_header.
    std::optional<verdict> inflate_member() {
        for (;;) {
            const uint64_t limit = limit_bit() >> 3;
            const stop reached = feed_file(stream, file, fed_to, limit, observer);
            if (reached == stop::member_end) break;
            if (reached == stop::cancelled) return verdict::cancelled;
            if (reached != stop::needs_input || fed_to < limit) return verdict::damaged;  // corrupt, or cut
            if (!looked_up) {
                look_up_to(fed_to * 8 + 7);
                continue;
            }
            if (!target) return verdict::damaged;  // the data ran out
            if (!target->at_member && stands_on_block_start(target->bit)) {
                // ISA-L keeps back the output of the input's last bits until it is fed again;
                // the trial made it, and it is the piece's.
                if (!output.add(trial.member_bytes)) return verdict::cancelled;
                const uint64_t made = stream.member_bytes + trial.member_bytes;
                if (own_member) piece.open = made;
                else piece.continued += made;
                return verdict::proven;
            }
            pass_target();
        }

        const uint64_t trailer_at = fed_to - stream.unused_bits() / 8;
        const auto bytes = file.read(trailer_at, gzip::trailer_size, gzip::trailer_size);
        if (bytes.size < gzip::trailer_size) return verdict::damaged;
        const gzip::trailer trailer = gzip::read_trailer(bytes.data);
        next_header = trailer_at + gzip::trailer_size;
        if (!own_member) {
            piece.continued += stream.member_bytes;
            piece.continued_size = trailer.size;
            return std::nullopt;
        }
        if (gzip::trailer_mismatch(trailer, stream.crc(), stream.member_bytes)) return verdict::damaged;
        // A BGZF member that does not end where its header says is left to the whole read.
        if (bgzf_end && *bgzf_end != next_header) return verdict::unusual;
        piece.members += stream.member_bytes;
        return std::nullopt;
    }

    // Appends BFINAL 1, BTYPE 01 and the fixed code's seven-bit end-of-block to the bits of
    // end_bit's own byte that belong to the piece, on a copy of the stream: true when decoding
    // finishes on exactly them. The piece's own stream goes on untouched either way.
    bool stands_on_block_start(uint64_t end_bit) {
        // A real final block begun before end_bit means end_bit is no block start.
        if (stream.in_final_block()) return false;
        const unsigned own_bits = end_bit & 7;
        uint32_t tail = 0;
        if (own_bits) {
            const auto last = file.read(end_bit >> 3, 1, 1);
            if (last.size == 0) return false;
            tail = last.data[0] & ((1u << own_bits) - 1);
        }
        tail |= 3u << own_bits;
        const uint8_t appended[3] = {static_cast<uint8_t>(tail), static_cast<uint8_t>(tail >> 8),
                                     static_cast<uint8_t>(tail >> 16)};
        const unsigned appended_bits = own_bits + 10;
        const size_t appended_bytes = (appended_bits + 7) / 8;
        trial.copy_state_of(stream);
        return trial.feed(appended, appended_bytes) == stop::member_end &&
               trial.unused_bits() == appended_bytes * 8 - appended_bits;
    }

    positioned_reader& file;
    piece_ends& ends;
    chunk_tally& output;
    const chunk_observer& observer;
    isal_stream stream;
    chunk_tally trial_output;
    isal_stream trial;
    piece_count piece;
    size_t next;  // the index of `target`
    bool looked_up;  // whether `target` is known: none when every later start is passed
    std::optional<piece_start> target;
    uint64_t fed_to = 0;
    uint64_t next_header = 0;          // where the member after the one inflated begins
    bool own_member = false;           // the member inflated began in this piece
    std::optional<uint64_t> bgzf_end;  // where its BGZF header says it ends
};

}  // namespace

stop feed_file(isal_stream& stream, positioned_reader& file, uint64_t& fed_to, uint64_t end,
               const chunk_observer& observer) {
    for (;;) {
        if (!observer(0)) return stop::cancelled;
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(end - fed_to, piece_read_size));
        const auto read = file.read(fed_to, wanted, 1);
        fed_to += read.size;
        const stop reached = stream.feed(read.data, read.size);
        if (reached != stop::needs_input || fed_to >= end || read.size == 0) return reached;
    }
}

piece_count read_piece(positioned_reader& file, piece_start start, piece_ends& ends, workspace& space,
                       const chunk_observer& observer) {
    chunk_tally output(space.chunk, observer);
    piece_count piece = piece_reading(file, ends, space, output, observer).run(start);
    output.close();
    return piece;
}

}  // namespace fast_reader
