// Putting a file's counted pieces together: one walk along their chain from the file's start.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "deflate_piece.h"
#include "piece_starts.h"

namespace fast_reader {

struct counted_piece {
    std::optional<piece_start> start;  // none when no start was found, or the file not opened
    piece_count count;
};

// Proven with the file's count when the chain of pieces holds from the file's start to its
// end; otherwise how its first piece that cannot be used went: damaged, unusual (anything odd,
// for the whole read to judge) or cancelled.
struct joined_pieces {
    piece_count::verdict how;
    uint64_t bytes;
};

// Follows the pieces from the file's start, each from where the one before ended, so that
// nothing is counted twice; a member's length is checked once the pieces its output spans are
// all known.
joined_pieces join_pieces(const std::vector<counted_piece>& pieces);

}  // namespace fast_reader
