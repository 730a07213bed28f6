// Counting a stretch of a gzip file that begins on a deflate block boundary, with ISA-L.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "positioned_reader.h"

namespace fast_reader {

constexpr uint64_t stream_end = UINT64_MAX;

struct piece_count {
    // Output bytes of the stretch, cut at every member end inside it: member_bytes[k] ends
    // with the member whose trailer gave member_sizes[k]; the last entry is still open.
    std::vector<uint64_t> member_bytes{0};
    std::vector<uint32_t> member_sizes;
    // Proven: the stretch ended exactly on a block boundary at its end bit or, when it ran to
    // the stream end, with a last member trailer that ends the file.
    bool clean = false;
};

// Counts the blocks from start_bit (a block start; mid_member when it is not a member's first
// block) up to end_bit, or to the end of the file with stream_end, going on across member
// trailers and headers as gzip readers do. A mid-member stretch is inflated over a window of
// zeros: the bytes come out wrong, their number does not. An end bit is proven by appending an
// empty final fixed-Huffman block there: only a decoder standing on a block boundary finishes
// on exactly those ten bits. `keep_going` is told each chunk's size; false abandons the stretch.
piece_count count_piece(positioned_reader& file, uint64_t start_bit, uint64_t end_bit,
                        bool mid_member, uint8_t* chunk, size_t chunk_size,
                        const std::function<bool(size_t)>& keep_going);

}  // namespace fast_reader
