// ISA-L's inflate, driven: the only place that calls it.
#include "isal_stream.h"

namespace fast_reader {
namespace {

// The window a piece inside a member starts with, in place of the history it cannot know.
uint8_t zero_window_bytes[ISAL_DEF_HIST_SIZE] = {};

const char* inflate_error(int result) {
    switch (result) {
        case ISAL_INVALID_BLOCK: return "invalid deflate block";
        case ISAL_INVALID_SYMBOL: return "invalid deflate code";
        case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
        default: return "invalid compressed data";
    }
}

}  // namespace

void isal_stream::start_member() {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;  // the CRC is kept; the framing is read by the caller
    member_bytes = 0;
}

void isal_stream::start_inside(uint8_t first_byte, unsigned int skip_bits) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    isal_inflate_set_dict(&state, zero_window_bytes, sizeof zero_window_bytes);
    if (skip_bits > 0) {
        state.read_in = first_byte >> skip_bits;
        state.read_in_length = static_cast<int32_t>(8 - skip_bits);
    }
    member_bytes = 0;
}

stop isal_stream::feed(const uint8_t* input, size_t size) {
    state.next_in = const_cast<uint8_t*>(input);
    state.avail_in = static_cast<uint32_t>(size);
    for (;;) {
        const uint32_t input_before = state.avail_in;
        const size_t room = output.room();
        state.next_out = reinterpret_cast<uint8_t*>(output.space());
        state.avail_out = static_cast<uint32_t>(room);
        const int result = isal_inflate(&state);
        const size_t made = room - state.avail_out;
        member_bytes += made;
        if (!output.add(made)) return stop::cancelled;
        why_corrupt = result != ISAL_DECOMP_OK ? inflate_error(result)
                      // On an error ISA-L may hand back more input than it was given.
                      : state.avail_in > size ? "inflate read past its input"
                      : made == 0 && state.avail_in == input_before && state.avail_in > 0
                          ? "inflate made no progress"
                          : nullptr;
        if (why_corrupt) return stop::corrupt;
        if (state.block_state == ISAL_BLOCK_FINISH) return stop::member_end;
        if (state.avail_in == 0 && state.avail_out != 0) return stop::needs_input;
    }
}

}  // namespace fast_reader
