// Putting a file's counted pieces together: one walk along their chain from the file's start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "deflate_piece.h"
#include "piece_starts.h"
#include "window_trace.h"

namespace fast_reader {

struct counted_piece {
    std::optional<piece_start> start;  // none when no start was found, or the file not opened
    piece_count count;
};

// Proven with the file's count when the chain of pieces holds from the file's start to its
// end and every member's CRC and length match its trailer; otherwise how its first piece that
// cannot be used went: damaged, unusual (anything odd, for the whole read to judge) or cancelled.
struct joined_pieces {
    piece_count::verdict how;
    uint64_t bytes;
};

// Once the window before a piece is known: its traced bytes resolved and their CRC folded into
// continued_crc, which then covers all its output of the member it began inside; the traced
// bytes are cleared, their memory kept for the next trace. Done as soon as the chain gets
// there, on the worker that sees it.
void fold_trace(piece_count& count, const window_bytes& window);

// The window after a piece that ended on a block start, given the one before it.
window_bytes window_after(const piece_count& count, const window_bytes& before);

// Counts piece k again, now that the window before it is known.
using count_with_window = std::function<piece_count(size_t k, const window_bytes& window)>;

// Follows the pieces from the file's start, each from where the one before ended, so that
// nothing is counted twice. On the way each piece's traced bytes not folded yet are, against
// the window the piece before left, so that every member's CRC is combined from its pieces'
// and checked with its length once the pieces its output spans are all known. A piece whose
// window stayed unknown is counted again with `count_again` when the walk comes to it.
joined_pieces join_pieces(std::vector<counted_piece>& pieces, const count_with_window& count_again);

}  // namespace fast_reader
