// Counting a piece of a gzip file, from a member's header or a deflate block inside a member,
// with ISA-L.
#include "deflate_piece.h"

#include <algorithm>

#include "gzip_format.h"
#include "isal_stream.h"
#include "read_stop.h"
#include "workspace.h"

namespace fast_reader {
namespace {

const chunk_observer ignore_output = [](size_t) { return true; };

// Inflates the file from `fed_to` up to offset `end` (or the file's end), a block at a time,
// moving fed_to past what was fed. Running out of file leaves fed_to short of `end`.
stop feed_file(isal_stream& stream, positioned_reader& file, uint64_t& fed_to, uint64_t end) {
    for (;;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(end - fed_to, positioned_reader::block_size));
        const auto block = file.read(fed_to, wanted, 1);
        fed_to += block.size;
        const stop reached = stream.feed(block.data, block.size);
        if (reached != stop::needs_input || fed_to >= end || block.size == 0) return reached;
    }
}

class piece_reading {
public:
    piece_reading(positioned_reader& file, piece_ends& ends, workspace& space, chunk_tally& output)
        : file(file), ends(ends), output(output), stream(*space.inflater, output),
          trial_output(space.chunk, ignore_output), trial(*space.trial_inflater, trial_output), next(ends.first) {
        find_target();
    }

    piece_count run(piece_start start) {
        uint64_t header = start.bit >> 3;
        if (!start.at_member) {
            begin_inside(start.bit);
            if (const auto trailer = inflate_member()) header = *trailer;
            else return piece;
        }
        for (;;) {
            if (!begin_member(header)) return piece;
            if (const auto trailer = inflate_member()) header = *trailer;
            else return piece;
        }
    }

private:
    // The first start from index `next` on; none when every later piece has been passed.
    void find_target() {
        for (target.reset(); next < ends.count && !(target = ends.start(next));) ++next;
    }
    // Past every start before `bit`: the piece went over them, so they were no true starts.
    void pass_targets_before(uint64_t bit) {
        while (target && target->bit < bit) {
            ++next;
            find_target();
        }
    }

    void end(piece_count::verdict how) {
        piece.how = how;
        piece.ended_at = next;
    }
    bool fail(piece_count::verdict how) {
        end(how);
        return false;
    }

    void begin_inside(uint64_t bit) {
        uint64_t byte = bit >> 3;
        const unsigned skip_bits = bit & 7;
        uint8_t first_byte = 0;
        if (skip_bits) {
            const auto first = file.read(byte++, 1, 1);
            if (first.size) first_byte = first.data[0];
        }
        stream.start_inside(first_byte, skip_bits, true);
        own_member = false;
        fed_to = byte;
    }

    // At the header of a member at `offset`, or the file's end: false when the piece ends here.
    bool begin_member(uint64_t offset) {
        pass_targets_before(offset * 8);
        if (target && target->at_member && target->bit == offset * 8) return fail(piece_count::verdict::proven);
        if (offset == file.size) return fail(piece_count::verdict::proven);  // past every start
        std::optional<uint32_t> bgzf_size;
        const auto data_start = member_data_start(file, offset, file.size, &bgzf_size);
        // Bytes that are no member (trailing garbage, a broken header): the whole read knows.
        if (!data_start) return fail(piece_count::verdict::unusual);
        pass_targets_before(*data_start * 8);
        if (target && !target->at_member && target->bit == *data_start * 8) {
            piece.open = 0;  // the next piece counts this member from its first block
            return fail(piece_count::verdict::proven);
        }
        stream.start_member();
        own_member = true;
        bgzf_end = bgzf_size ? std::optional<uint64_t>(offset + *bgzf_size) : std::nullopt;
        fed_to = *data_start;
        return true;
    }

    // Inflates the member begun up to its end, proving each block start it meets on the way;
    // where the next header begins when the member ends, none when the piece ends.
    std::optional<uint64_t> inflate_member() {
        for (;;) {
            const uint64_t limit = target ? target->bit >> 3 : file.size;
            const stop reached = feed_file(stream, file, fed_to, limit);
            if (reached == stop::member_end) break;
            if (reached == stop::cancelled) return give_up(piece_count::verdict::cancelled);
            if (reached != stop::needs_input || fed_to < limit || !target)
                return give_up(piece_count::verdict::damaged);  // corrupt, or the data ran out
            if (!target->at_member && stands_on_block_start(target->bit)) {
                // ISA-L keeps back the output of the input's last bits until it is fed again;
                // the trial made it, and it is the piece's.
                if (!output.add(trial.member_bytes)) return give_up(piece_count::verdict::cancelled);
                const uint64_t made = stream.member_bytes + trial.member_bytes;
                if (own_member) piece.open = made;
                else piece.continued += made;
                end(piece_count::verdict::proven);
                return std::nullopt;
            }
            ++next;
            find_target();
        }

        const uint64_t trailer_at = fed_to - stream.unused_bits() / 8;
        const auto bytes = file.read(trailer_at, gzip::trailer_size, gzip::trailer_size);
        if (bytes.size < gzip::trailer_size) return give_up(piece_count::verdict::damaged);
        const gzip::trailer trailer = gzip::read_trailer(bytes.data);
        const uint64_t after = trailer_at + gzip::trailer_size;
        if (!own_member) {
            piece.continued += stream.member_bytes;
            piece.continued_size = trailer.size;
            return after;
        }
        if (trailer.crc != stream.crc() || trailer.size != static_cast<uint32_t>(stream.member_bytes))
            return give_up(piece_count::verdict::damaged);
        // A BGZF member that does not end where its header says is left to the whole read.
        if (bgzf_end && *bgzf_end != after) return give_up(piece_count::verdict::unusual);
        piece.members += stream.member_bytes;
        return after;
    }

    std::optional<uint64_t> give_up(piece_count::verdict how) {
        end(how);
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
    isal_stream stream;
    chunk_tally trial_output;
    isal_stream trial;
    piece_count piece;
    size_t next;  // the index of `target`
    std::optional<piece_start> target;
    uint64_t fed_to = 0;
    bool own_member = false;              // the member inflated began in this piece
    std::optional<uint64_t> bgzf_end;     // where its BGZF header says it ends
};

}  // namespace

std::optional<uint64_t> member_data_start(positioned_reader& file, uint64_t offset, uint64_t limit,
                                          std::optional<uint32_t>* member_size) {
    gzip::header_parser header;
    while (offset < limit) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(limit - offset, positioned_reader::block_size));
        const auto bytes = file.read(offset, wanted, 1);
        if (bytes.size == 0) break;
        const auto verdict = header.feed(bytes.data, bytes.size);
        offset += verdict.used;
        if (verdict.is == gzip::header_parser::state::complete) {
            if (member_size) *member_size = header.bgzf_member_size();
            return offset;
        }
        if (verdict.is == gzip::header_parser::state::corrupt) break;
    }
    return std::nullopt;
}

piece_count count_piece(positioned_reader& file, piece_start start, piece_ends& ends, workspace& space,
                        const chunk_observer& observer) {
    chunk_tally output(space.chunk, observer);
    piece_count piece = piece_reading(file, ends, space, output).run(start);
    output.close();
    return piece;
}

bool first_bytes_compress(positioned_reader& file, uint64_t data_start, uint64_t sample, workspace& space) {
    chunk_tally output(space.chunk, ignore_output);
    isal_stream stream(*space.inflater, output);
    const uint64_t limit = std::min(file.size, data_start + sample);
    uint64_t fed_to = data_start, made = 0;
    stream.start_member();
    for (;;) {
        const stop reached = feed_file(stream, file, fed_to, limit);
        made += stream.member_bytes;
        if (reached == stop::needs_input) break;
        if (reached != stop::member_end) return false;
        const uint64_t next = fed_to - stream.unused_bits() / 8 + gzip::trailer_size;
        if (next >= limit) break;
        const auto next_data = member_data_start(file, next, file.size);
        if (!next_data) return false;
        if (*next_data >= limit) break;
        fed_to = *next_data;
        stream.start_member();
    }
    // Stored or incompressible data inflates at the speed of a copy, and pieces would only add
    // their searches to it.
    return made * 10 > (fed_to - data_start) * 11;
}

}  // namespace fast_reader
