// Counting one large gzip file in pieces, each on whichever worker takes it.
#include "split_file.h"

#include <algorithm>

#include "count_file.h"
#include "deflate_block_finder.h"
#include "gzip_header.h"

namespace fast_reader {
namespace {

constexpr uint64_t min_piece = uint64_t{1} << 20;
constexpr uint64_t max_piece = uint64_t{16} << 20;
// Ordinary streams have a dynamic block every few dozen KiB; a piece that has none this far
// from its nominal start (a stream of stored, fixed or final blocks) is left to the one before.
constexpr uint64_t search_limit = uint64_t{1} << 20;

// The first candidate block start in bits [from_bit, to_bit) of the file, searched a block at a
// time; blocks overlap by more than the longest block header.
uint64_t find_in_file(positioned_reader& file, uint64_t from_bit, uint64_t to_bit) {
    constexpr size_t step = positioned_reader::block_size - 4096;
    for (uint64_t offset = from_bit / 8; offset * 8 < to_bit && offset < file.size; offset += step) {
        const auto block = file.read(offset, positioned_reader::block_size, positioned_reader::block_size);
        const uint64_t base = offset * 8;
        const uint64_t found = find_dynamic_block(block.data, block.size, std::max(from_bit, base) - base,
                                                  std::min(to_bit - base, uint64_t{step} * 8));
        if (found != no_block) return base + found;
    }
    return no_block;
}

uint64_t candidate(positioned_reader& in, split_file& file, size_t k) {
    std::atomic<uint64_t>& known = file.candidates[k];
    uint64_t found = known.load(std::memory_order_relaxed);
    if (found == 0) {
        const uint64_t from = k * file.piece_size;
        found = find_in_file(in, from * 8, (from + std::min(file.piece_size, search_limit)) * 8);
        known.store(found, std::memory_order_relaxed);
    }
    return found;
}

// Where the file's first member's deflate data begins, or no_block when it does not start with
// a gzip header.
uint64_t first_block(positioned_reader& in) {
    const auto start = in.read(0, positioned_reader::block_size, positioned_reader::block_size);
    const size_t header = gzip_header_size(start.data, start.size);
    return header ? uint64_t{header} * 8 : no_block;
}

}  // namespace

uint64_t piece_size_for(uint64_t size, uint64_t total, unsigned int workers) {
    // Splitting costs the search for block starts and the CRC check, so it is only for a file
    // that would otherwise keep one worker busy longer than the others' fair share.
    if (workers < 2 || size < 3 * min_piece || size <= total / workers) return 0;
    return std::clamp<uint64_t>(total / (uint64_t{4} * workers), min_piece, max_piece);
}

bool count_split_piece(split_file& file, size_t k, char* chunk,
                       const std::function<bool(size_t)>& keep_going) {
    counted_piece& piece = file.results[k];
    try {
        positioned_reader in(file.path);
        // Anything unusual (a file that cannot be opened, no gzip header) leaves the piece
        // uncounted and unclean, which leaves the file to the sequential reader.
        piece.start_bit = no_block;
        piece.end_bit = stream_end;
        if (in.is_open()) {
            // The end first: the piece before this one is likely to have found this one's start.
            // Without a candidate there, this piece runs on to the stream end.
            uint64_t end_bit = k + 1 < file.pieces ? candidate(in, file, k + 1) : stream_end;
            if (end_bit == no_block) end_bit = stream_end;
            piece.start_bit = k == 0 ? first_block(in) : candidate(in, file, k);
            if (piece.start_bit != no_block) {
                piece.end_bit = end_bit;
                piece.count = count_piece(in, piece.start_bit, piece.end_bit, k > 0,
                                          reinterpret_cast<uint8_t*>(chunk), chunk_size, keep_going);
            }
        }
    } catch (...) {
        piece.error = std::current_exception();
    }
    return file.pieces_left.fetch_sub(1) == 1;
}

file_outcome finish_split_file(split_file& file, char* chunk,
                               const std::function<bool(size_t)>& keep_going) {
    for (const auto& piece : file.results)
        if (piece.error) std::rethrow_exception(piece.error);

    std::unique_ptr<positioned_reader> in;  // only needed to count an unproven stretch again
    uint64_t total = 0, member = 0;
    auto add = [&](const piece_count& count) {
        for (size_t i = 0; i < count.member_sizes.size(); ++i) {
            member += count.member_bytes[i];
            if (static_cast<uint32_t>(member) != count.member_sizes[i]) return false;
            total += member;
            member = 0;
        }
        member += count.member_bytes.back();
        return true;
    };
    const auto count_whole = [&] { return file_uncompressed_bytes(file.path, chunk, keep_going); };
    // Each stretch ends where the next piece begins, until one runs to the stream end.
    for (size_t k = 0, next = 0;; k = next + 1) {
        const counted_piece& first = file.results[k];
        piece_count count = first.count;
        uint64_t end = first.end_bit;
        // An end that is no block start after all: join the next piece and count again.
        for (next = k; !count.clean && end != stream_end;) {
            if (++next == file.pieces || file.results[next].start_bit != end) return count_whole();
            end = file.results[next].end_bit;
            if (!in) in = std::make_unique<positioned_reader>(file.path);
            count = count_piece(*in, first.start_bit, end, k > 0, reinterpret_cast<uint8_t*>(chunk),
                                chunk_size, keep_going);
        }
        if (!count.clean || !add(count)) return count_whole();
        if (end == stream_end) break;
        if (next + 1 == file.pieces || file.results[next + 1].start_bit != end) return count_whole();
    }
    file_outcome outcome;
    outcome.bytes = total;
    return outcome;
}

}  // namespace fast_reader
