// Counting a piece of a gzip file that begins on a deflate block boundary, with ISA-L.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "count_file.h"
#include "positioned_reader.h"

namespace fast_reader {

struct piece_count {
    // Output bytes of the piece, cut at every member end inside it: member_bytes[k] ends
    // with the member whose trailer gave member_sizes[k]; the last entry is still open.
    std::vector<uint64_t> member_bytes{0};
    std::vector<uint32_t> member_sizes;
    // Proven: the piece ended exactly on a block boundary at its end bit or, when it ran to
    // the end of the file, with a last member trailer that ends the file.
    bool clean = false;
};

// Counts the blocks from start_bit (a block start; mid_member when it is not a member's first
// block) up to end_bit, or to the end of the file without one, going on across member
// trailers and headers as gzip readers do. An end bit is proven by appending an empty final
// fixed-Huffman block there: only a decoder standing on a block boundary finishes on exactly
// those ten bits. The observer is told of the output; false abandons the piece.
piece_count count_piece(positioned_reader& file, uint64_t start_bit, std::optional<uint64_t> end_bit,
                        bool mid_member, workspace& space, const chunk_observer& observer);

// Where the deflate data of the member whose header starts at `offset` begins, when a sound
// header lies there whole before `limit`.
std::optional<uint64_t> member_data_start(positioned_reader& file, uint64_t offset, uint64_t limit);

}  // namespace fast_reader
