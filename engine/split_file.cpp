// Counting one large gzip file in pieces that begin at deflate block starts, with ISA-L.
#include "split_file.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

#include "deflate_block_finder.h"
#include "deflate_piece.h"
#include "positioned_reader.h"
#include "read_stop.h"
#include "workspace.h"

namespace fast_reader {
namespace {

constexpr uint64_t min_piece = uint64_t{1} << 20;
constexpr uint64_t max_piece = uint64_t{16} << 20;
// Ordinary streams have a dynamic block every few dozen KiB; a piece that has none this far
// from its nominal start (a stream of stored, fixed or final blocks) is left to the one before.
constexpr uint64_t search_limit = uint64_t{1} << 20;

// Whether a file of this size is worth counting in pieces, and of what size, when `total`
// compressed bytes are shared by `workers` (0: not worth it).
uint64_t piece_size_for(uint64_t size, uint64_t total, unsigned int workers) {
    // Splitting costs the search for block starts and the CRC check, so it is only for a file
    // that would otherwise keep one worker busy longer than the others' fair share.
    if (workers < 2 || size < 3 * min_piece || size <= total / workers) return 0;
    return std::clamp<uint64_t>(total / (uint64_t{4} * workers), min_piece, max_piece);
}

// The first candidate block start in bits [from_bit, to_bit) of the file, searched a block at a
// time; blocks overlap by more than the longest block header.
std::optional<uint64_t> find_in_file(positioned_reader& file, uint64_t from_bit, uint64_t to_bit) {
    constexpr size_t step = positioned_reader::block_size - 4096;
    for (uint64_t offset = from_bit / 8; offset * 8 < to_bit && offset < file.size; offset += step) {
        const auto block = file.read(offset, positioned_reader::block_size, positioned_reader::block_size);
        const uint64_t base = offset * 8;
        const auto found = find_dynamic_block(block.data, block.size, std::max(from_bit, base) - base,
                                              std::min(to_bit - base, uint64_t{step} * 8));
        if (found) return base + *found;
    }
    return std::nullopt;
}

// Where the file's first member's deflate data begins, when it starts with a gzip header.
std::optional<uint64_t> first_block(positioned_reader& in) {
    if (const auto start = member_data_start(in, 0, in.size)) return *start * 8;
    return std::nullopt;
}

// The nominal start of piece k is byte k * piece_size (the first begins with the file's first
// block), moved forward to the first candidate block start; each piece ends where the next one
// starts, or runs to the end of the file when the next has no start.
class block_split final : public split_file {
public:
    block_split(const std::filesystem::path& path, uint64_t size, uint64_t piece_size)
        : split_file(size, piece_size), path(path), counted(pieces), candidates(pieces), pieces_left(pieces) {}

    bool count_piece(size_t k, workspace& space, const chunk_observer& observer) override {
        counted_piece& piece = counted[k];
        try {
            positioned_reader in(path, space.positioned);
            // Anything unusual (a file that cannot be opened, no gzip header) leaves the piece
            // without a start, which leaves the file to the whole read.
            if (in.is_open()) {
                // The end first: the piece before this one is likely to have found this one's start.
                if (k + 1 < pieces) piece.end_bit = candidate(in, k + 1);
                piece.start_bit = k == 0 ? first_block(in) : candidate(in, k);
                if (piece.start_bit) {
                    piece.count = fast_reader::count_piece(in, *piece.start_bit, piece.end_bit, k > 0,
                                                           space, observer);
                }
            }
        } catch (...) {
            piece.error = std::current_exception();
        }
        return pieces_left.fetch_sub(1) == 1;
    }

    file_outcome finish(workspace& space, const chunk_observer& observer) override {
        for (const auto& piece : counted)
            if (piece.error) std::rethrow_exception(piece.error);
        if (const auto chain = proven_chain(space, observer))
            if (const auto total = member_total(*chain)) return outcome_of(*total, stop::whole);
        return count_whole_file(path, space, observer);
    }

private:
    struct counted_piece {
        std::optional<uint64_t> start_bit;
        std::optional<uint64_t> end_bit;  // none: runs to the end of the file
        piece_count count;
        std::exception_ptr error;
    };

    // Piece k's candidate start. Piece k - 1 needs it as its end, so whichever of the two
    // gets there first saves the other the search.
    std::optional<uint64_t> candidate(positioned_reader& in, size_t k) {
        std::atomic<uint64_t>& known = candidates[k];
        uint64_t found = known.load(std::memory_order_relaxed);
        if (found == not_searched) {
            const uint64_t from = k * piece_size;
            found = find_in_file(in, from * 8, (from + std::min(piece_size, search_limit)) * 8).value_or(none_found);
            known.store(found, std::memory_order_relaxed);
        }
        if (found == none_found) return std::nullopt;
        return found;
    }

    // The pieces from the file's first block to its end, each proven and beginning where the one
    // before ends. A piece whose end is no block start after all is joined to the next and
    // counted again.
    std::optional<std::vector<piece_count>> proven_chain(workspace& space, const chunk_observer& observer) {
        std::optional<positioned_reader> in;  // only to count joined pieces again
        std::vector<piece_count> chain;
        for (size_t k = 0; k < pieces && counted[k].start_bit;) {
            const size_t first = k;
            std::optional<uint64_t> end_bit = counted[k].end_bit;
            piece_count count = std::move(counted[k].count);
            for (++k; !count.clean && end_bit; ++k) {
                if (k == pieces || counted[k].start_bit != end_bit) return std::nullopt;
                end_bit = counted[k].end_bit;
                if (!in) in.emplace(path, space.positioned);
                count = fast_reader::count_piece(*in, *counted[first].start_bit, end_bit, first > 0,
                                                 space, observer);
            }
            if (!count.clean) return std::nullopt;
            chain.push_back(std::move(count));
            if (!end_bit) return chain;
            if (k == pieces || counted[k].start_bit != end_bit) return std::nullopt;
        }
        return std::nullopt;
    }

    // The file's count, when every member's size matches its trailer.
    static std::optional<uint64_t> member_total(const std::vector<piece_count>& chain) {
        uint64_t total = 0, member = 0;
        for (const piece_count& count : chain) {
            for (size_t i = 0; i < count.member_sizes.size(); ++i) {
                member += count.member_bytes[i];
                if (static_cast<uint32_t>(member) != count.member_sizes[i]) return std::nullopt;
                total += member;
                member = 0;
            }
            member += count.member_bytes.back();
        }
        return total;
    }

    // What a candidate slot holds besides a bit offset; no piece k > 0 can start at bit 0.
    static constexpr uint64_t not_searched = 0;
    static constexpr uint64_t none_found = UINT64_MAX;

    const std::filesystem::path& path;
    std::vector<counted_piece> counted;
    std::vector<std::atomic<uint64_t>> candidates;
    std::atomic<size_t> pieces_left;
};

}  // namespace

std::unique_ptr<split_file> split_for_workers(const std::filesystem::path& file, uint64_t size,
                                              uint64_t total, unsigned int workers) {
    if (const uint64_t piece_size = piece_size_for(size, total, workers))
        return std::make_unique<block_split>(file, size, piece_size);
    return nullptr;
}

}  // namespace fast_reader
