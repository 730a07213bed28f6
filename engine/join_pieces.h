// Putting a file's counted pieces together: one walk along their chain from the file's start.
#pragma once

#include <cstdint>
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

// Once the window before a piece is known: its continued_crc corrected by its window sums to the
// true output's, which are then done with (their memory is left for the next trace). Done as
// soon as the chain gets there, on the worker that sees it.
void fold_trace(piece_count& count, const window_bytes& window);

// The window after a piece that ended on a block start, given the one before it.
window_bytes window_after(const piece_count& count, const window_bytes& before);

// The window before the next piece along a chain, worked out only when a trace is to be folded
// against it: a chain of pieces that copied no window byte (stored data) never needs it.
class chain_window {
public:
    explicit chain_window(size_t pieces) { unresolved.reserve(pieces); }
    // The chain goes on past `count`, which stays where it is till the window is had.
    void passed(const piece_count& count) {
        if (!count.last_window.empty()) unresolved.push_back(&count);
    }
    // The window before the next piece.
    const window_bytes& get();

private:
    window_bytes window{};
    std::vector<const piece_count*> unresolved;  // passed since `window` was worked out, in order
};

// Follows the pieces from the file's start, each from where the one before ended, so that
// nothing is counted twice. On the way each piece's trace not folded yet is, against the window
// the piece before left, so that every member's CRC is combined from its pieces' and checked
// with its length once the pieces its output spans are all known.
joined_pieces join_pieces(std::vector<counted_piece>& pieces);

}  // namespace fast_reader
