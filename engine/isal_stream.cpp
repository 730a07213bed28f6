// ISA-L's inflate, driven: the only place that calls it.
#include "isal_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <isa-l/crc.h>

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

// Moves input bytes into ISA-L's bit buffer until it holds at least `bits` (at most 57);
// false when the input ends first.
bool fill_bit_buffer(inflate_state& state, int bits) {
    while (state.read_in_length < bits && state.avail_in > 0) {
        // ISA-L may leave bits of the bytes ahead above the bits it holds.
        state.read_in &= (uint64_t{1} << state.read_in_length) - 1;
        state.read_in |= uint64_t{*state.next_in++} << state.read_in_length;
        state.read_in_length += 8;
        --state.avail_in;
    }
    return state.read_in_length >= bits;
}

// ISA-L keeps what a block may refer back to at the front of tmp_out_buffer, all of it handed
// out, at most this much of it from one call to the next.
constexpr int32_t history_size = ISAL_DEF_HIST_SIZE;

// Puts `size` bytes of output after the history. It may grow to twice its size before it is
// cut back, so that a run of short blocks moves it once per 32 KiB rather than once a block.
// Of more than a window of bytes only the last window can be referred to, and only that fits.
void add_to_history(inflate_state& state, const uint8_t* bytes, size_t size) {
    uint8_t* const history = state.tmp_out_buffer;
    const size_t kept = std::min(size, static_cast<size_t>(history_size));
    if (state.tmp_out_valid + static_cast<int32_t>(kept) > 2 * history_size) {
        std::memmove(history, history + state.tmp_out_valid - history_size, history_size);
        state.tmp_out_valid = history_size;
    }
    std::memcpy(history + state.tmp_out_valid, bytes + (size - kept), kept);
    state.tmp_out_valid += static_cast<int32_t>(kept);
    assert(state.tmp_out_valid <= 2 * history_size);
    state.tmp_out_processed = state.tmp_out_valid;
}

// The bytes of stored blocks stepped over, left in the input until the steps end and then made
// ISA-L's history: only as much of them as a later block can refer to is copied, once.
class history_in_input {
public:
    explicit history_in_input(inflate_state& state) : state(state) {}

    void add(const uint8_t* bytes, size_t size) {
        if (size == 0) return;
        if (count == most) {  // short blocks: the oldest goes into the history now
            add_to_history(state, parts[0].bytes, parts[0].size);
            total -= parts[0].size;
            std::copy(parts + 1, parts + most, parts);
            --count;
        }
        parts[count++] = {bytes, size};
        total += size;
    }
    // Output that is in no input buffer, after what was added.
    void add_now(const uint8_t* bytes, size_t size) {
        keep();
        add_to_history(state, bytes, size);
    }
    // For bytes that later ones will push out of the history before any block can refer to them.
    void forget() {
        count = 0;
        total = 0;
    }
    // Into the history, which ISA-L finds at most history_size long.
    void keep() {
        uint8_t* const history = state.tmp_out_buffer;
        const auto wanted = static_cast<size_t>(history_size);
        if (total >= wanted) {
            size_t left = wanted;
            for (size_t i = count; left > 0; --i) {
                const size_t n = std::min(left, parts[i - 1].size);
                left -= n;
                std::memcpy(history + left, parts[i - 1].bytes + parts[i - 1].size - n, n);
            }
            state.tmp_out_valid = history_size;
        } else {
            const auto older = static_cast<int32_t>(wanted - total);
            if (state.tmp_out_valid > older) {
                std::memmove(history, history + state.tmp_out_valid - older, older);
                state.tmp_out_valid = older;
            }
            for (size_t i = 0; i < count; ++i) {
                std::memcpy(history + state.tmp_out_valid, parts[i].bytes, parts[i].size);
                state.tmp_out_valid += static_cast<int32_t>(parts[i].size);
            }
        }
        state.tmp_out_processed = state.tmp_out_valid;
        forget();
    }

private:
    static constexpr size_t most = 8;
    struct part {
        const uint8_t* bytes;
        size_t size;
    };
    inflate_state& state;
    part parts[most];
    size_t count = 0;
    size_t total = 0;
};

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
        fill_bit_buffer(state, 57);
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

// A stored block carries its length: its bytes need no inflate, only to be counted, added to
// the CRC and kept as history, which goes at the speed of memory, where ISA-L copies them
// through its own buffers and out several times slower. With no output held back, from a block
// start or inside a stored block: none when what follows is ISA-L's (another kind of block, a
// final stored one, lengths that do not match, which ISA-L refuses in its own words), else
// needs_input when the input ends first, or cancelled.
std::optional<stop> isal_stream::step_over_stored_blocks() {
    history_in_input history(state);
    // Bytes of a stored block, in order; false when the observer says to stop.
    const auto take = [&](const uint8_t* bytes, size_t size) {
        if (state.crc_flag == ISAL_GZIP_NO_HDR) state.crc = crc32_gzip_refl(state.crc, bytes, size);
        state.total_out += static_cast<uint32_t>(size);
        member_bytes += size;
        stored_bytes += size;
        return output.add_from(bytes, size);
    };

    std::optional<stop> stopped;
    for (;;) {
        if (state.block_state != ISAL_BLOCK_TYPE0) {
            if (!at_block_start()) break;
            // Only the header's bytes are taken: after the first block, no data byte is then
            // in the bit buffer, and the data of a run stays in the input.
            if (!fill_bit_buffer(state, 3)) {
                stopped = stop::needs_input;
                break;
            }
            if ((state.read_in & 7) != 0) break;  // BFINAL 0 and BTYPE 00 only
            // The header's three bits, then up to the byte's end, then LEN and NLEN.
            const int header_bits = 3 + (state.read_in_length - 3) % 8;
            if (!fill_bit_buffer(state, header_bits + 32)) {
                stopped = stop::needs_input;
                break;
            }
            const auto lengths = static_cast<uint32_t>(state.read_in >> header_bits);
            if ((lengths & 0xffff) != ~lengths >> 16) break;
            state.read_in >>= header_bits + 32;
            state.read_in_length -= header_bits + 32;
            state.block_state = ISAL_BLOCK_TYPE0;
            state.type0_block_len = static_cast<int32_t>(lengths & 0xffff);
        }
        if (state.bfinal) break;  // a final block, and the member's end after it, are ISA-L's

        auto left = static_cast<uint32_t>(state.type0_block_len);
        // ISA-L reads ahead: the block's first bytes may be whole bytes of read_in.
        const uint32_t held = std::min<uint32_t>(left, static_cast<uint32_t>(state.read_in_length) / 8);
        bool going_on = true;
        if (held > 0) {
            uint8_t bytes[sizeof state.read_in];
            std::memcpy(bytes, &state.read_in, sizeof bytes);  // little-endian: the first byte lowest
            going_on = take(bytes, held);
            history.add_now(bytes, held);
            state.read_in = held == sizeof bytes ? 0 : state.read_in >> (8 * held);
            state.read_in_length -= static_cast<int32_t>(8 * held);
            left -= held;
        }
        const uint32_t in_input = std::min(left, state.avail_in);
        going_on = take(state.next_in, in_input) && going_on;
        history.add(state.next_in, in_input);
        state.next_in += in_input;
        state.avail_in -= in_input;
        left -= in_input;
        state.type0_block_len = static_cast<int32_t>(left);
        if (left == 0) state.block_state = ISAL_BLOCK_NEW_HDR;
        if (!going_on) {
            stopped = stop::cancelled;
            break;
        }
        if (left > 0) {
            stopped = stop::needs_input;
            break;
        }
    }
    // A block with 32 KiB or more still to come makes the whole history anew: nothing of this
    // call's needs keeping.
    if (state.block_state == ISAL_BLOCK_TYPE0 && state.type0_block_len >= history_size) history.forget();
    history.keep();
    return stopped;
}

void isal_stream::start_member() {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;  // the CRC is kept; the framing is read by the caller
    member_bytes = 0;
    stored_bytes = 0;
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
    stored_bytes = 0;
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
        if (!output_held && steps_over_stored_blocks)
            if (const auto stepped = step_over_stored_blocks()) return *stepped;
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
