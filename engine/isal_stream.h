// ISA-L's inflate over input the caller feeds in parts, its output counted into a chunk tally.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <isa-l/igzip_lib.h>

#include "count_file.h"
#include "read_stop.h"
#include "window_trace.h"

namespace fast_reader {

// What a workspace holds for ISA-L: the state a reading inflates with, one on which a piece
// tries whether it stands on a block start without disturbing its own, and the one a piece begun
// inside a member runs under its second window while its start is traced.
struct inflate_states {
#ifdef FAST_READER_SEPARATE_WORKSPACE_PARTS
    const std::unique_ptr<inflate_state> held[3]{std::make_unique<inflate_state>(), std::make_unique<inflate_state>(),
                                                 std::make_unique<inflate_state>()};
    inflate_state& reading = *held[0];
    inflate_state& trial = *held[1];
    inflate_state& second_run = *held[2];
#else
    inflate_state reading;
    inflate_state trial;
    inflate_state second_run;
#endif
};

class isal_stream {
public:
    isal_stream(inflate_state& state, chunk_tally& output) : state(state), output(output) {}

    // From a gzip member's first deflate bit, keeping the CRC of its output.
    void start_member();
    // From the block that begins `skip_bits` into `first_byte`, over `window` as the history.
    // No CRC is kept until keep_crc().
    void start_inside(uint8_t first_byte, unsigned int skip_bits, const window_bytes& window);
    // Keeps the CRC of the output from here on, for a stream begun inside a member: of all it
    // writes out after this, output held back included.
    void keep_crc();

    // Continues from where `other` stands, on this stream's own state and output.
    void copy_state_of(const isal_stream& other) {
        state = other.state;
        small_steps = other.small_steps;
        member_bytes = 0;
        stored_bytes = 0;
    }
    // Goes on where `other`, reading on the same state into a tally of its own, stands.
    void take_over(const isal_stream& other) {
        small_steps = other.small_steps;
        member_bytes = other.member_bytes;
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
    // The bytes of the last feed's input it did not get to, when its tally's observer stopped it.
    size_t input_left() const { return state.avail_in; }
    uint32_t crc() const { return state.crc; }
    // The output handed out last, as much of it as a later block may refer to (less near a
    // member's start, or while some is held back), stepped-over stored blocks included: ISA-L's
    // history, the only place that holds those. Ends at recent_output_end().
    size_t recent_output_size() const {
        return static_cast<size_t>(std::min(state.tmp_out_processed, int32_t{ISAL_DEF_HIST_SIZE}));
    }
    const uint8_t* recent_output_end() const { return state.tmp_out_buffer + state.tmp_out_processed; }
    // Output since the last start, and the part of it in stored blocks stepped over.
    uint64_t member_bytes = 0;
    uint64_t stored_bytes = 0;
    const char* reason() const { return why_corrupt; }
    // Stored blocks are stepped over without being written out, unless this is unset: output
    // that is read back byte by byte needs them written.
    bool steps_over_stored_blocks = true;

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
