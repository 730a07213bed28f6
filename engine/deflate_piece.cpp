// Counting a piece of a gzip file that begins on a deflate block boundary, with ISA-L.
#include "deflate_piece.h"

#include <algorithm>

#include "gzip_format.h"
#include "isal_stream.h"
#include "workspace.h"

namespace fast_reader {
namespace {

// Inflates the file from `fed_to` up to offset `end` (or the file's end), a block at a time,
// moving fed_to past what was fed. Running out of file leaves the piece unproven.
stop feed_file(isal_stream& stream, positioned_reader& file, uint64_t& fed_to, uint64_t end) {
    for (;;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(end - fed_to, positioned_reader::block_size));
        const auto block = file.read(fed_to, wanted, 1);
        fed_to += block.size;
        const stop reached = stream.feed(block.data, block.size);
        if (reached != stop::needs_input || fed_to >= end || block.size == 0) return reached;
    }
}

// Appends BFINAL 1, BTYPE 01 and the fixed code's seven-bit end-of-block to the bits of
// end_bit's own byte that belong to the piece; true when decoding finishes on exactly them.
bool ends_on_block_boundary(isal_stream& stream, positioned_reader& file, uint64_t end_bit) {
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
    return stream.feed(appended, appended_bytes) == stop::member_end &&
           stream.unused_bits() == appended_bytes * 8 - appended_bits;
}

void count_into(piece_count& piece, isal_stream& stream, positioned_reader& file, uint64_t start_bit,
                std::optional<uint64_t> end_bit, bool mid_member) {
    const uint64_t limit = end_bit ? *end_bit >> 3 : file.size;
    for (uint64_t bit = start_bit;;) {
        uint64_t fed_to = bit >> 3;
        const unsigned skip_bits = bit & 7;
        uint8_t first_byte = 0;
        if (skip_bits) {
            const auto first = file.read(fed_to++, 1, 1);
            if (first.size) first_byte = first.data[0];
        }
        stream.start_inside(first_byte, skip_bits, mid_member);
        mid_member = false;
        const stop reached = feed_file(stream, file, fed_to, limit);
        if (reached == stop::needs_input && end_bit && fed_to == limit) {
            // A real final block begun before end_bit means end_bit is no block start.
            piece.clean = !stream.in_final_block() && ends_on_block_boundary(stream, file, *end_bit);
            piece.member_bytes.back() += stream.member_bytes;
            return;
        }
        piece.member_bytes.back() += stream.member_bytes;
        if (reached != stop::member_end) return;

        const uint64_t trailer = fed_to - stream.unused_bits() / 8;
        if (trailer + gzip::trailer_size > limit) return;
        const auto bytes = file.read(trailer, gzip::trailer_size, gzip::trailer_size);
        if (bytes.size < gzip::trailer_size) return;
        piece.member_sizes.push_back(gzip::read_trailer(bytes.data).size);
        piece.member_bytes.push_back(0);
        const uint64_t next = trailer + gzip::trailer_size;
        if (!end_bit && next == file.size) {
            piece.clean = true;
            return;
        }
        // Anything but a further member after a trailer is left to the whole read.
        const auto data_start = member_data_start(file, next, limit);
        if (!data_start) return;
        bit = *data_start * 8;
        if (end_bit && bit >= *end_bit) {
            piece.clean = bit == *end_bit;
            return;
        }
    }
}

}  // namespace

std::optional<uint64_t> member_data_start(positioned_reader& file, uint64_t offset, uint64_t limit) {
    gzip::header_parser header;
    while (offset < limit) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(limit - offset, positioned_reader::block_size));
        const auto bytes = file.read(offset, wanted, 1);
        if (bytes.size == 0) break;
        const auto verdict = header.feed(bytes.data, bytes.size);
        offset += verdict.used;
        if (verdict.is == gzip::header_parser::state::complete) return offset;
        if (verdict.is == gzip::header_parser::state::corrupt) break;
    }
    return std::nullopt;
}

piece_count count_piece(positioned_reader& file, uint64_t start_bit, std::optional<uint64_t> end_bit,
                        bool mid_member, workspace& space, const chunk_observer& observer) {
    chunk_tally output(space.chunk, observer);
    isal_stream stream(*space.inflater, output);
    piece_count piece;
    count_into(piece, stream, file, start_bit, end_bit, mid_member);
    output.close();
    return piece;
}

}  // namespace fast_reader
