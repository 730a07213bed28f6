// ISA-L's inflate over input the caller feeds in parts, its output counted into a chunk tally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <isa-l/igzip_lib.h>

#include "count_file.h"
#include "read_stop.h"

namespace fast_reader {

// What a workspace holds for ISA-L: the state a reading inflates with, and one on which a piece
// tries whether it stands on a block start without disturbing its own.
struct inflate_states {
    inflate_state reading;
    inflate_state trial;
};

class isal_stream {
public:
    isal_stream(inflate_state& state, chunk_tally& output) : state(state), output(output) {}

    // From a gzip member's first deflate bit, keeping the CRC of its output.
    void start_member();
    // From the block that begins `skip_bits` into `first_byte`, over a window of zeros: the
    // history is not known, so the bytes come out wrong, and their number right.
    void start_inside(uint8_t first_byte, unsigned int skip_bits);

    // Continues from where `other` stands, on this stream's own state and output.
    void copy_state_of(const isal_stream& other) {
        state = other.state;
        small_steps = other.small_steps;
        member_bytes = 0;
        stored_bytes = 0;
    }

    // Inflates `input`: needs_input once all of it is used, member_end where the member's
    // deflate data ends, else corrupt (see reason()) or cancelled (the tally's observer).
    stop feed(const uint8_t* input, size_t size);

    // The bits fed that inflate has not used. At a member's end the trailer begins
    // unused_bits() / 8 whole bytes before the end of what was fed: ISA-L reads ahead.
    uint64_t unused_bits() const {
        return uint64_t{state.avail_in} * 8 + static_cast<uint64_t>(state.read_in_length);
    }
    bool in_final_block() const { return state.bfinal != 0; }
    uint32_t crc() const { return state.crc; }
    // Output since the last start, and the part of it in stored blocks stepped over.
    uint64_t member_bytes = 0;
    uint64_t stored_bytes = 0;
    const char* reason() const { return why_corrupt; }

private:
    bool at_block_start() const;
    bool step_over_empty_blocks();
    std::optional<stop> step_over_stored_blocks();

    inflate_state& state;
    chunk_tally& output;
    const char* why_corrupt = nullptr;
    // Calls still to be fed a byte at a time, to find a block start inside a run of empty
    // blocks: see feed().
    unsigned int small_steps = 0;
};

}  // namespace fast_reader
