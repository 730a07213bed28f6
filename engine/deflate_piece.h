// Counting a piece of a gzip file, from a member's header or a deflate block inside a member,
// with ISA-L.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "count_file.h"
#include "positioned_reader.h"

namespace fast_reader {

// Where a piece begins: a member's header (its first byte's bit) or a deflate block inside a
// member (its first bit).
struct piece_start {
    uint64_t bit;
    bool at_member;
};

// The starts a piece may end on, in file order: start(j) for first <= j < count, none for a
// piece that has no start; a piece that passes them all ends with the file.
class piece_ends {
public:
    piece_ends(size_t first, size_t count) : first(first), count(count) {}
    virtual std::optional<piece_start> start(size_t j) = 0;

    const size_t first;
    const size_t count;

protected:
    ~piece_ends() = default;
};

// What a piece saw, in a few numbers whatever the number of members in it.
struct piece_count {
    enum class verdict {
        proven,     // ended exactly on the start of piece ended_at, or with the file's last trailer
        damaged,    // the data is cut, corrupt, or a member's CRC or length is wrong
        unusual,    // anything else (bytes that are no member after a trailer, a BSIZE that lies)
        cancelled,
    };
    verdict how = verdict::unusual;
    size_t ended_at = 0;  // the index of the start it ended on; ends.count for the file's end
    // A piece that begins inside a member: that member's output in the piece, and its trailer's
    // length when the member ends in the piece (only then can it be checked, in the assembly).
    uint64_t continued = 0;
    std::optional<uint32_t> continued_size;
    // Members begun and ended in the piece, each checked against its trailer as it ends.
    uint64_t members = 0;
    // The output of the member begun in the piece and still open at its end.
    std::optional<uint64_t> open;
};

// Counts from `start` over the members and blocks that follow, going on across trailers and
// headers as gzip readers do, until it stands exactly on one of `ends` or the file ends. A
// member begun in the piece is inflated from an empty window and its CRC and length checked;
// a piece begun inside a member is inflated over a window of zeros, whose bytes come out wrong
// and their number right, so its CRC cannot be checked. It stands on a block start when an
// empty final fixed-Huffman block appended there ends the stream on exactly those ten bits;
// an end it does not stand on was no true start, and the piece goes on to the next. The
// observer is told of the output; false abandons the piece.
piece_count count_piece(positioned_reader& file, piece_start start, piece_ends& ends, workspace& space,
                        const chunk_observer& observer);

// Where the deflate data of the member whose header starts at `offset` begins, when a sound
// header lies there whole before `limit`; `member_size` gets its BGZF length when it has one.
std::optional<uint64_t> member_data_start(positioned_reader& file, uint64_t offset, uint64_t limit,
                                          std::optional<uint32_t>* member_size = nullptr);

// Whether the file's first compressed bytes from `data_start` (at most `sample` of them)
// inflate to noticeably more than they take, across members; false for stored or incompressible
// data, and for anything damaged or unusual, which the whole read is for.
bool first_bytes_compress(positioned_reader& file, uint64_t data_start, uint64_t sample, workspace& space);

}  // namespace fast_reader
