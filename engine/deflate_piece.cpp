// Counting a stretch of a gzip file that begins on a deflate block boundary, with ISA-L.
#include "deflate_piece.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>

#include "gzip_header.h"

namespace fast_reader {
namespace {

enum class stop { finished, needs_input, failed };

struct counting_inflate {
    inflate_state* state;
    uint64_t fed_to = 0;  // the file offset one past the last byte handed to ISA-L

    // A raw inflate positioned at start_bit, with the first byte's leading bits already taken.
    counting_inflate(inflate_state& reused, positioned_reader& file, uint64_t start_bit, bool zero_window)
        : state(&reused) {
        static uint8_t zeros[ISAL_DEF_HIST_SIZE] = {};
        isal_inflate_init(state);
        state->avail_in = 0;
        state->crc_flag = ISAL_DEFLATE;
        if (zero_window) isal_inflate_set_dict(state, zeros, sizeof zeros);
        fed_to = start_bit >> 3;
        if (const unsigned used = start_bit & 7) {
            const auto first = file.read(fed_to++, 1, 1);
            state->read_in = first.size ? first.data[0] >> used : 0;
            state->read_in_length = static_cast<int32_t>(8 - used);
        }
    }

    // Inflates `length` bytes of `input`, discarding the output and counting it into `bytes`.
    stop feed(const uint8_t* input, size_t length, uint8_t* chunk, size_t chunk_size,
              uint64_t& bytes, const std::function<bool(size_t)>& keep_going) {
        state->next_in = const_cast<uint8_t*>(input);
        state->avail_in = static_cast<uint32_t>(length);
        for (;;) {
            state->next_out = chunk;
            state->avail_out = static_cast<uint32_t>(chunk_size);
            const uint32_t before = state->total_out;
            const int result = isal_inflate(state);
            const uint32_t made = state->total_out - before;  // total_out wraps at 4 GiB
            bytes += made;
            if (result != ISAL_DECOMP_OK || !keep_going(made)) return stop::failed;
            if (state->block_state == ISAL_BLOCK_FINISH) return stop::finished;
            if (state->avail_in == 0 && state->avail_out != 0) return stop::needs_input;
        }
    }

    // Inflates the file up to offset `end` (or its end), block by block.
    stop feed_file(positioned_reader& file, uint64_t end, uint8_t* chunk, size_t chunk_size,
                   uint64_t& bytes, const std::function<bool(size_t)>& keep_going) {
        for (;;) {
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(end - fed_to, positioned_reader::block_size));
            const auto block = file.read(fed_to, wanted, 1);
            fed_to += block.size;
            const stop reached = feed(block.data, block.size, chunk, chunk_size, bytes, keep_going);
            // Nothing more to read is the end of the data: what is left is left unproven.
            if (reached != stop::needs_input || fed_to >= end || block.size == 0) {
                fed_to -= state->avail_in;
                state->avail_in = 0;
                return reached;
            }
        }
    }

    uint64_t bits_left() const {
        return uint64_t{state->avail_in} * 8 + static_cast<uint64_t>(state->read_in_length);
    }
};

// Appends BFINAL 1, BTYPE 01 and the fixed code's seven-bit end-of-block to the bits of
// end_bit's own byte that belong to the stretch; true when decoding finishes on exactly them.
bool ends_on_block_boundary(counting_inflate& inflate, positioned_reader& file, uint64_t end_bit,
                            uint8_t* chunk, size_t chunk_size, uint64_t& bytes,
                            const std::function<bool(size_t)>& keep_going) {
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
    return inflate.feed(appended, appended_bytes, chunk, chunk_size, bytes, keep_going) == stop::finished &&
           inflate.bits_left() == appended_bytes * 8 - appended_bits;
}

}  // namespace

piece_count count_piece(positioned_reader& file, uint64_t start_bit, uint64_t end_bit,
                        bool mid_member, uint8_t* chunk, size_t chunk_size,
                        const std::function<bool(size_t)>& keep_going) {
    piece_count piece;
    const bool to_stream_end = end_bit == stream_end;
    const uint64_t limit = to_stream_end ? file.size : end_bit >> 3;
    // Some 100 KiB of tables and history: made once, then set up afresh for every member.
    const auto state = std::make_unique<inflate_state>();
    for (uint64_t bit = start_bit;;) {
        counting_inflate inflate(*state, file, bit, mid_member);
        mid_member = false;
        const stop reached = inflate.feed_file(file, limit, chunk, chunk_size, piece.member_bytes.back(), keep_going);
        if (reached == stop::needs_input && !to_stream_end && inflate.fed_to == limit) {
            // A real final block begun before end_bit means end_bit is no block start.
            piece.clean = !inflate.state->bfinal &&
                          ends_on_block_boundary(inflate, file, end_bit, chunk, chunk_size,
                                                 piece.member_bytes.back(), keep_going);
            return piece;
        }
        if (reached != stop::finished) return piece;

        // The member's trailer (CRC, then ISIZE) starts at the next byte boundary.
        const uint64_t trailer = (inflate.fed_to * 8 - inflate.bits_left() + 7) / 8;
        if (trailer + 8 > limit) return piece;
        const auto isize = file.read(trailer + 4, 4, 4);
        if (isize.size < 4) return piece;
        const uint8_t* size = isize.data;
        piece.member_sizes.push_back(size[0] | size[1] << 8 | size[2] << 16 | uint32_t{size[3]} << 24);
        piece.member_bytes.push_back(0);
        const uint64_t next = trailer + 8;
        if (to_stream_end && next == file.size) {
            piece.clean = true;
            return piece;
        }
        // Anything but a further member after a trailer, or a header longer than this, is left
        // to the sequential reader.
        const size_t header_room = static_cast<size_t>(std::min<uint64_t>(limit - next, 65536 + 1024));
        const auto after = file.read(next, header_room, header_room);
        const size_t header = gzip_header_size(after.data, after.size);
        if (header == 0) return piece;
        bit = (next + header) * 8;
        if (!to_stream_end && bit >= end_bit) {
            piece.clean = bit == end_bit;
            return piece;
        }
    }
}

}  // namespace fast_reader
