// Reading one piece of a gzip file with ISA-L, from a member's header or a deflate block inside
// a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "count_file.h"
#include "gzip_format.h"
#include "piece_starts.h"
#include "positioned_reader.h"
#include "read_stop.h"
#include "window_trace.h"

namespace fast_reader {

class isal_stream;

// What a piece saw, in a few numbers whatever the number of members in it.
struct piece_count {
    enum class verdict {
        proven,     // ended exactly on the start of piece ended_at, or with the file's last trailer
        damaged,    // the data is cut, corrupt, or a member's CRC or length is wrong
        unusual,    // anything else (bytes that are no member after a trailer, a BSIZE that lies)
        unsettled,  // its traced start did not settle soon, and tracing on costs more than it saves
        cancelled,
    };
    verdict how = verdict::unusual;
    size_t ended_at = 0;  // the index of the start it ended on; ends.count for the file's end
    // A piece that begins inside a member: that member's output in the piece, with CRC
    // continued_crc; and the member's trailer when it ends in the piece (only then can it be
    // checked, in the assembly). When the piece began without its window, that CRC is of the
    // output made under the first made-up window until the window sums, kept till then, correct
    // it against the window before the piece (none: its output copied no window byte).
    uint64_t continued = 0;
    uint32_t continued_crc = 0;
    sums_by_position window_sums;
    std::optional<gzip::trailer> continued_trailer;
    // Members begun and ended in the piece, each checked against its trailer as it ends.
    uint64_t members = 0;
    // The output of the member begun in the piece and still open at its end, and its CRC.
    std::optional<uint64_t> open;
    uint32_t open_crc = 0;
    // When the piece ends on a block start: its last window_size bytes of output, traced
    // against the window before the piece. They are the next piece's window.
    std::vector<traced_byte> last_window;
};

// Counts from `start` over the members and blocks that follow, going on across trailers and
// headers as gzip readers do, until it stands exactly on one of `ends` or the file ends. A
// member begun in the piece is inflated from an empty window and its CRC and length checked.
// A piece begun inside a member, without the window before it, is inflated under the two
// made-up windows of window_trace.h at once until its output settles (or to its end, if it
// never does), and then on under the first alone. Either way the CRC of every byte is had, in
// the assembly for a traced start. It stands on a block start when an empty final fixed-Huffman
// block appended there ends the stream on exactly those ten bits; an end it does not stand on
// was no true start, and the piece goes on to the next. The observer is told of the output;
// false abandons the piece. The window sums are kept in `sums_space`, whose memory is reused
// (they come out in piece_count). A traced start that is still unsettled after a few MiB, and
// would cost more traced to its end than a whole read on the file's `workers` saves, ends the
// piece there, unsettled.
piece_count read_piece(positioned_reader& file, piece_start start, piece_ends& ends, workspace& space,
                       const chunk_observer& observer, sums_by_position sums_space, unsigned int workers);

// Inflates the file from byte `fed_to` up to `end` (or the file's end), a read at a time,
// moving fed_to past what was fed. Running out of file leaves fed_to short of `end`. Input
// may give no output for long (empty blocks): the observer is asked before each read.
stop feed_file(isal_stream& stream, positioned_reader& file, uint64_t& fed_to, uint64_t end,
               const chunk_observer& observer);

}  // namespace fast_reader
