// ISA-L's inflate, driven: the only place that calls it.
#include "isal_stream.h"

#include <algorithm>

namespace fast_reader {
namespace {

static_assert(window_size == ISAL_DEF_HIST_SIZE, "a window is ISA-L's whole history");

const char* inflate_error(int result) {
    switch (result) {
        case ISAL_INVALID_BLOCK: return "invalid deflate block";
        case ISAL_INVALID_SYMBOL: return "invalid deflate code";
        case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
        default: return "invalid compressed data";
    }
}

// A block of the fixed code that holds only its end code and is not the last: BFINAL 0,
// BTYPE 01 and the seven zero bits of code 256, read from the lowest bit up.
constexpr uint64_t empty_fixed_block = 0x002;
constexpr int empty_fixed_block_bits = 10;
// Four of them, five bytes.
constexpr uint64_t four_empty_fixed_blocks = 0x0080200802;
constexpr uint64_t four_blocks_mask = 0xffffffffff;

// Fed a byte at a time, a stream inside a run of empty blocks comes to a block start within
// five calls; inside any other block it soon makes output, which ends the small steps.
constexpr unsigned int byte_steps = 8;

// Whether the `size` bytes before `end` close as a run of empty blocks does, whatever its
// phase: repeating every five bytes, with four bits set in five.
bool ends_like_empty_blocks(const uint8_t* end, size_t size) {
    constexpr size_t period = 5;
    if (size < 2 * period) return false;
    int bits_set = 0;
    for (size_t back = 1; back <= period; ++back) {
        if (end[-static_cast<ptrdiff_t>(back)] != end[-static_cast<ptrdiff_t>(back + period)]) return false;
        bits_set += __builtin_popcount(end[-static_cast<ptrdiff_t>(back)]);
    }
    return bits_set == 4;
}

}  // namespace

bool isal_stream::at_block_start() const {
    // A header begun with too few bits for its first three, no byte of it set aside, is read
    // from its start again.
    return state.block_state == ISAL_BLOCK_NEW_HDR ||
           (state.block_state == ISAL_BLOCK_HDR && state.tmp_in_size == 0);
}

// ISA-L sets up the fixed code's tables (some 18 KiB) for every block of that code, an empty
// one as much as any, and a run of them goes at a microsecond a block: they are stepped over
// here, bit by bit. False when the input ends inside what may be one more of them.
bool isal_stream::step_over_empty_blocks() {
    for (;;) {
        while (state.read_in_length <= 56 && state.avail_in > 0) {
            // ISA-L may leave bits of the bytes ahead above the bits it holds.
            state.read_in &= (uint64_t{1} << state.read_in_length) - 1;
            state.read_in |= uint64_t{*state.next_in++} << state.read_in_length;
            state.read_in_length += 8;
            --state.avail_in;
        }
        int step = 4 * empty_fixed_block_bits;
        if (state.read_in_length < step || (state.read_in & four_blocks_mask) != four_empty_fixed_blocks) {
            step = std::min(state.read_in_length, empty_fixed_block_bits);
            const uint64_t mask = (uint64_t{1} << step) - 1;
            if ((state.read_in & mask) != (empty_fixed_block & mask)) return true;
            if (step < empty_fixed_block_bits) return false;
        }
        state.read_in >>= step;
        state.read_in_length -= step;
        // As ISA-L stands after such a block.
        state.block_state = ISAL_BLOCK_NEW_HDR;
        state.bfinal = 0;
    }
}

void isal_stream::start_member() {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;  // the CRC is kept; the framing is read by the caller
    member_bytes = 0;
    small_steps = 0;
}

void isal_stream::start_inside(uint8_t first_byte, unsigned int skip_bits, const window_bytes& window) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    // ISA-L copies the dictionary; it only takes it as writable.
    isal_inflate_set_dict(&state, const_cast<uint8_t*>(window.data()), window_size);
    if (skip_bits > 0) {
        state.read_in = first_byte >> skip_bits;
        state.read_in_length = static_cast<int32_t>(8 - skip_bits);
    }
    member_bytes = 0;
    small_steps = 0;
}

void isal_stream::keep_crc() {
    // ISA-L adds to the CRC what each call writes out, whatever was kept before.
    state.crc_flag = ISAL_GZIP_NO_HDR;
    state.crc = 0;
}

stop isal_stream::feed(const uint8_t* input, size_t size) {
    state.next_in = const_cast<uint8_t*>(input);
    state.avail_in = static_cast<uint32_t>(size);
    for (;;) {
        // With output held back ISA-L is called even so, to hand it over.
        const bool output_held = state.tmp_out_valid != state.tmp_out_processed ||
                                 state.write_overflow_len != 0 || state.copy_overflow_length != 0;
        if (at_block_start() && !step_over_empty_blocks() && !output_held) return stop::needs_input;
        const uint32_t input_before = state.avail_in;
        const uint64_t unused_before = unused_bits();
        const uint32_t given = small_steps > 0 ? std::min(state.avail_in, 1u) : state.avail_in;
        const uint32_t held_back = state.avail_in - given;
        state.avail_in -= held_back;
        const size_t room = output.room();
        state.next_out = reinterpret_cast<uint8_t*>(output.space());
        state.avail_out = static_cast<uint32_t>(room);
        const int result = isal_inflate(&state);
        state.avail_in += held_back;
        const size_t made = room - state.avail_out;
        member_bytes += made;
        if (!output.add(made)) return stop::cancelled;
        why_corrupt = result != ISAL_DECOMP_OK ? inflate_error(result)
                      // On an error ISA-L may hand back more input than it was given.
                      : state.avail_in > size ? "inflate read past its input"
                      // Empty blocks use bits ISA-L holds, and no bytes.
                      : made == 0 && state.avail_in == input_before && unused_bits() == unused_before &&
                              state.avail_in > 0
                          ? "inflate made no progress"
                          : nullptr;
        if (why_corrupt) return stop::corrupt;
        if (state.block_state == ISAL_BLOCK_FINISH) return stop::member_end;
        // A call stopped inside a block with its input used up may have gone on into a run.
        const bool inside = state.block_state == ISAL_BLOCK_CODED;
        small_steps = inside && made == 0 && small_steps > 0 ? small_steps - 1
                      : inside && state.avail_in == held_back && ends_like_empty_blocks(state.next_in, given)
                          ? byte_steps
                          : 0;
        if (state.avail_in == 0 && state.avail_out != 0) return stop::needs_input;
    }
}

}  // namespace fast_reader
