// Reading one piece of a gzip file with ISA-L, from a member's header or a deflate block inside
// a member.
#include "deflate_piece.h"

#include <algorithm>

#include "gzip_format.h"
#include "isal_stream.h"
#include "workspace.h"

namespace fast_reader {
namespace {

// While tracing, both runs stop after this much output, to be compared: their tallies count
// into their own spans, where it is then still there.
constexpr size_t trace_round = size_t{64} << 10;
static_assert(trace_round <= inflate_span && chunk_size % trace_round == 0, "a round ends a chunk within a span");
static_assert(4 * inflate_span <= chunk_size, "the reading, the two traced runs and the trial each have a span");
// Told of a round's end by its tally: stops the feed there.
const chunk_observer end_of_round = [](size_t) { return false; };

// A traced start still unsettled after this much output goes on copying from the unknown window,
// most likely to the piece's end.
constexpr uint64_t settles_within = uint64_t{4} << 20;
// Whether tracing such a piece on to its end pays, on `workers` sharing the file, after `made`
// bytes of output from `taken` of input. Output at the speed of a copy (long copies, eight times
// its input and more) is traced at many times what inflating it costs, and no split pays for it;
// other output costs about two and a half whole reads traced: the two runs and their comparison.
bool tracing_on_pays(uint64_t made, uint64_t taken, unsigned int workers) {
    return made < 8 * taken && workers >= 4;
}

class piece_reading {
public:
    using verdict = piece_count::verdict;

    // The chunk's first span is the reading's output; the others hold what is made beside it:
    // the two traced runs' rounds, and the trial of a block end (of a traced run's, the second
    // in the second run's span).
    piece_reading(positioned_reader& file, piece_ends& ends, workspace& space, chunk_tally& output,
                  const chunk_observer& observer, sums_by_position sums_space, unsigned int workers)
        : file(file), ends(ends), output(output), observer(observer), space(space),
          stream(space.inflaters->reading, output), first_round(span(1), end_of_round),
          traced_first(space.inflaters->reading, first_round), second_round(span(2), end_of_round),
          second(space.inflaters->second_run, second_round), trial_output(span(3), ignore_output),
          trial(space.inflaters->trial, trial_output), workers(workers), next(ends.first), looked_up(next >= ends.count) {
        trace.sums = std::move(sums_space);
        // Their rounds are compared byte by byte, so stored blocks too are written out.
        traced_first.steps_over_stored_blocks = second.steps_over_stored_blocks = false;
    }

    piece_count run(piece_start start) {
        std::optional<verdict> ended;
        if (start.at_member) ended = begin_member(start.bit >> 3);
        else begin_inside(start.bit);
        while (!ended && !(ended = inflate_member())) ended = begin_member(next_header);
        piece.how = *ended;
        piece.ended_at = next;
        // Moved out: a copy would take fresh memory for the sums, and their page faults.
        return std::move(piece);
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

    char* span(size_t index) const { return space.chunk + index * inflate_span; }

    void begin_inside(uint64_t bit) {
        uint64_t byte = bit >> 3;
        const unsigned skip_bits = bit & 7;
        uint8_t first_byte = 0;
        if (skip_bits) {
            const auto first = file.read(byte++, 1, 1);
            if (first.size) first_byte = first.data[0];
        }
        // Under the first window the CRC from the first byte is the true one but for the window
        // bytes, which the trace's sums correct.
        stream.start_inside(first_byte, skip_bits, first_window);
        stream.keep_crc();
        traced_first.take_over(stream);
        second.start_inside(first_byte, skip_bits, second_window);
        trace.start();
        tracing = true;
        own_member = false;
        fed_to = traced_from = byte;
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
            const std::optional<stop> fed = tracing ? feed_traced(limit) : feed_file(stream, file, fed_to, limit, observer);
            if (!fed) return unsettled ? verdict::unsettled : verdict::unusual;
            const stop reached = *fed;
            if (reached == stop::member_end) break;
            if (reached == stop::cancelled) return verdict::cancelled;
            if (reached != stop::needs_input || fed_to < limit) return verdict::damaged;  // corrupt, or cut
            if (!looked_up) {
                look_up_to(fed_to * 8 + 7);
                continue;
            }
            if (!target) return verdict::damaged;  // the data ran out
            if (!target->at_member && stands_on_block_start(target->bit)) return end_on_block_start();
            pass_target();
        }

        const uint64_t trailer_at = fed_to - stream.unused_bits() / 8;
        const auto bytes = file.read(trailer_at, gzip::trailer_size, gzip::trailer_size);
        if (bytes.size < gzip::trailer_size) return verdict::damaged;
        const gzip::trailer trailer = gzip::read_trailer(bytes.data);
        next_header = trailer_at + gzip::trailer_size;
        if (!own_member) {
            end_continued(stream.member_bytes, stream.crc());
            piece.continued_trailer = trailer;
            return std::nullopt;
        }
        if (gzip::trailer_mismatch(trailer, stream.crc(), stream.member_bytes)) return verdict::damaged;
        // A BGZF member that does not end where its header says is left to the whole read.
        if (bgzf_end && *bgzf_end != next_header) return verdict::unusual;
        piece.members += stream.member_bytes;
        return std::nullopt;
    }

    // Inflates up to byte `end` under both windows at once and traces the output, comparing
    // the runs a round at a time. Once the output settles, the first run goes on alone at full
    // speed. None when the runs differ in anything but their bytes: the decoding never looks at
    // the bytes it copies, so that would be a fault of the inflater's, left to the whole read.
    std::optional<stop> feed_traced(uint64_t end) {
        while (tracing) {
            if (!observer(0)) return stop::cancelled;
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(end - fed_to, piece_read_size));
            const auto read = file.read(fed_to, wanted, 1);
            fed_to += read.size;
            const std::optional<stop> reached = trace_rounds(read.data, read.size);
            stream.take_over(traced_first);
            if (!reached) return reached;
            // Settled at a round's end: the reading goes on with the input the round left.
            if (*reached == stop::cancelled && !tracing) fed_to -= stream.input_left();
            else if (*reached != stop::needs_input || fed_to >= end || read.size == 0) return reached;
        }
        return feed_file(stream, file, fed_to, end, observer);
    }

    // Feeds `input` to both runs, a round of output at a time, until it is used or the output
    // settles, which ends the tracing (cancelled then means a round's end). Feeds stopped by a
    // round's end go on from where they stopped: ISA-L may hold output back even when all the
    // input is used.
    std::optional<stop> trace_rounds(const uint8_t* input, size_t size) {
        for (;;) {
            first_round.filled = second_round.filled = chunk_size - trace_round;
            const uint64_t before = traced_first.member_bytes;
            const stop reached = traced_first.feed(input, size);
            const stop second_reached = second.feed(input, size);
            const uint64_t made = traced_first.member_bytes - before;
            if (second_reached != reached || second.member_bytes != traced_first.member_bytes ||
                second.input_left() != traced_first.input_left())
                return std::nullopt;
            const size_t round_start = inflate_span - trace_round;
            trace.add(reinterpret_cast<const uint8_t*>(span(1) + round_start),
                      reinterpret_cast<const uint8_t*>(span(2) + round_start), static_cast<size_t>(made));
            if (!output.add(made)) return stop::cancelled;
            if ((reached == stop::needs_input || reached == stop::cancelled) && trace.settled()) tracing = false;
            if (tracing && trace.size() >= settles_within &&
                !tracing_on_pays(trace.size(), fed_to - traced_first.input_left() - traced_from, workers)) {
                unsettled = true;
                return std::nullopt;
            }
            if (reached != stop::cancelled || !tracing) return reached;  // cancelled: a round's end
            input += size - traced_first.input_left();
            size = traced_first.input_left();
        }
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
        appended = {{static_cast<uint8_t>(tail), static_cast<uint8_t>(tail >> 8), static_cast<uint8_t>(tail >> 16)},
                    (own_bits + 10 + 7) / 8, own_bits + 10};
        return ends_on_appended(trial, trial_output, stream);
    }
    struct appended_end {
        uint8_t bytes[3];
        size_t size;
        unsigned bits;
    } appended{};
    bool ends_on_appended(isal_stream& probe, chunk_tally& probe_output, const isal_stream& from) {
        probe_output.filled = 0;
        probe.copy_state_of(from);
        return probe.feed(appended.bytes, appended.size) == stop::member_end &&
               probe.unused_bits() == appended.size * 8 - appended.bits;
    }

    // The piece ends on the block start the trial proved. ISA-L keeps back the output of the
    // input's last bits until it is fed again; the trial made it, and it is the piece's.
    verdict end_on_block_start() {
        trial_crc = trial.crc();  // before the second run's trial takes over the trial's state
        if (tracing) {
            // The second run's last bytes, to trace the first's against, in the second run's span.
            chunk_tally second_trial_output(span(2), ignore_output);
            isal_stream second_trial(space.inflaters->trial, second_trial_output);
            const uint64_t first_made = trial.member_bytes;
            // As in feed_traced: runs that differ in more than bytes are the inflater's fault.
            if (first_made > inflate_span || !ends_on_appended(second_trial, second_trial_output, second) ||
                second_trial.member_bytes != first_made)
                return verdict::unusual;
            trace.add(reinterpret_cast<const uint8_t*>(span(3)), reinterpret_cast<const uint8_t*>(span(2)),
                      static_cast<size_t>(first_made));
        }
        if (!output.add(trial.member_bytes)) return verdict::cancelled;
        const uint64_t made = stream.member_bytes + trial.member_bytes;
        if (own_member) {
            piece.open = made;
            piece.open_crc = trial_crc;
        }
        keep_last_window(made);
        if (!own_member) end_continued(made, trial_crc);
        return verdict::proven;
    }

    // The member the piece began inside ends, at its trailer or the piece's end, having made
    // `made` bytes in the piece with CRC `crc` under the first window.
    void end_continued(uint64_t made, uint32_t crc) {
        piece.continued = made;
        piece.continued_crc = crc;
        piece.window_sums = trace.take_sums();
        tracing = false;
    }

    // The piece's last window_size bytes of output, as the next piece's window, of which the
    // current member made `made`: the trial's, those before them in the reading's history (its
    // span lacks the stored blocks stepped over), the traced ones before those, and, when the
    // piece made fewer, the end of the window before the piece. A member begun in the piece that
    // made fewer is never the window of a piece after it, whatever the rest holds.
    void keep_last_window(uint64_t made) {
        std::vector<traced_byte>& window = piece.last_window;
        window.assign(window_size, exact_byte(0));
        size_t left = window_size;  // entries still to fill, from the back
        const auto take_before = [&](const uint8_t* end, uint64_t available) {
            const size_t taken = static_cast<size_t>(std::min<uint64_t>(left, available));
            left -= taken;
            const uint8_t* const from = end - taken;
            for (size_t j = 0; j < taken; ++j) window[left + j] = exact_byte(from[j]);
        };
        const uint64_t exact = own_member ? made : made - trace.size();
        const uint64_t from_trial = std::min(exact, trial.member_bytes);
        take_before(reinterpret_cast<const uint8_t*>(span(3)) + trial_output.filled, from_trial);
        take_before(stream.recent_output_end(), std::min<uint64_t>(exact - from_trial, stream.recent_output_size()));
        if (own_member) return;
        const size_t traced = static_cast<size_t>(std::min<uint64_t>(left, trace.size()));
        trace.copy_last(traced, window.data() + left - traced);
        left -= traced;
        for (size_t j = 0; j < left; ++j) window[j] = static_cast<traced_byte>(window_size - left + j);
    }

    positioned_reader& file;
    piece_ends& ends;
    chunk_tally& output;
    const chunk_observer& observer;
    workspace& space;
    isal_stream stream;  // under the first window while tracing, but fed as traced_first
    chunk_tally first_round;
    isal_stream traced_first;  // the reading's own state, counting into first_round
    chunk_tally second_round;
    isal_stream second;  // under the second window
    chunk_tally trial_output;
    isal_stream trial;
    uint32_t trial_crc = 0;
    const unsigned int workers;
    uint64_t traced_from = 0;  // the input's first byte of the traced start
    bool tracing = false;
    bool unsettled = false;
    window_trace trace;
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
                       const chunk_observer& observer, sums_by_position sums_space, unsigned int workers) {
    chunk_tally output(space.chunk, observer);
    piece_count piece =
        piece_reading(file, ends, space, output, observer, std::move(sums_space), workers).run(start);
    output.close();
    return piece;
}

}  // namespace fast_reader
