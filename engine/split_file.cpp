// Counting one large gzip file in pieces that begin at member headers or deflate block starts,
// with ISA-L.
#include "split_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "deflate_block_finder.h"
#include "deflate_piece.h"
#include "gzip_format.h"
#include "positioned_reader.h"
#include "read_stop.h"
#include "workspace.h"

namespace fast_reader {
namespace {

constexpr uint64_t min_piece = uint64_t{1} << 20;
constexpr uint64_t max_piece = uint64_t{16} << 20;
// Ordinary streams have a member header or a dynamic block every few dozen KiB; a piece that
// has neither this far from its nominal start is left to the one before.
constexpr uint64_t search_limit = uint64_t{256} << 10;
// Searched a step at a time, looking up for cancellation between steps.
constexpr size_t search_step = size_t{64} << 10;
// Block headers that pass the cheap tests get the full check, at most this many per search.
constexpr unsigned full_checks_per_search = 2048;
// What the plan inflates of a file before it decides to split it.
constexpr uint64_t compression_sample = uint64_t{64} << 10;
// A piece begun inside a member is inflated over this many zeros in place of the history: only
// once the member has made as many bytes can no distance reach before its start.
constexpr uint64_t window_size = 32768;

// Whether a file of this size is worth counting in pieces, and of what size, when `total`
// compressed bytes are shared by `workers` (0: not worth it).
uint64_t piece_size_for(uint64_t size, uint64_t total, unsigned int workers) {
    // Splitting costs the searches for piece starts, so it is only for a file that would
    // otherwise keep one worker busy longer than the others' fair share.
    if (workers < 2 || size < 3 * min_piece || size <= total / workers) return 0;
    return std::clamp<uint64_t>(total / (uint64_t{4} * workers), min_piece, max_piece);
}

// Whether a member that the one header parser accepts begins at `offset`; a BGZF header must
// also give a length that leads to another header or to the end of the file.
bool member_starts_at(positioned_reader& file, uint64_t offset) {
    std::optional<uint32_t> bgzf_size;
    if (!member_data_start(file, offset, std::min(file.size, offset + search_limit), &bgzf_size)) return false;
    if (!bgzf_size) return true;
    const uint64_t next = offset + *bgzf_size;
    if (next == file.size) return true;
    const auto head = file.read(next, 2, 2);
    return gzip::starts_member(head.data, head.size);
}

// The first member header in bytes [from, to), by its first four bytes and then in full.
std::optional<uint64_t> find_member(positioned_reader& file, uint64_t from, uint64_t to,
                                    const chunk_observer& observer) {
    constexpr size_t tested = 4;  // magic, method, flags
    for (uint64_t at = from; at < to && at + tested <= file.size;) {
        if (!observer(0)) return std::nullopt;
        const size_t want = static_cast<size_t>(std::min<uint64_t>({to - at + tested - 1, file.size - at, search_step}));
        const auto bytes = file.read(at, want, want);
        if (bytes.size < tested) return std::nullopt;
        const size_t scan = bytes.size - (tested - 1);
        std::optional<uint64_t> hit;
        for (const uint8_t* p = bytes.data; (p = static_cast<const uint8_t*>(std::memchr(p, gzip::magic[0], scan - (p - bytes.data))));
             ++p) {
            if (p[1] == gzip::magic[1] && p[2] == gzip::deflate_method && (p[3] & gzip::reserved_flags) == 0) {
                hit = at + static_cast<uint64_t>(p - bytes.data);
                break;
            }
        }
        if (!hit) {
            at += scan;
            continue;
        }
        if (member_starts_at(file, *hit)) return hit;
        at = *hit + 1;
    }
    return std::nullopt;
}

// The first candidate block start in bits [from_bit, to_bit) of the file, searched a step at a
// time; steps overlap by more than the longest block header.
std::optional<uint64_t> find_block(positioned_reader& file, uint64_t from_bit, uint64_t to_bit,
                                   const chunk_observer& observer) {
    unsigned full_checks_left = full_checks_per_search;
    for (uint64_t offset = from_bit / 8; offset * 8 < to_bit && offset < file.size && full_checks_left > 0;
         offset += search_step) {
        if (!observer(0)) return std::nullopt;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(search_step + 4096, file.size - offset));
        const auto block = file.read(offset, want, want);
        const uint64_t base = offset * 8;
        const auto found = find_dynamic_block(block.data, block.size, std::max(from_bit, base) - base,
                                              std::min(to_bit - base, uint64_t{search_step} * 8), full_checks_left);
        if (found) return base + *found;
    }
    return std::nullopt;
}

// The nominal start of piece k is byte k * piece_size (the first begins with the file's first
// member), moved forward to the first member header near it, or failing that the first
// candidate block start; each piece goes on until it stands on a later piece's start, or to
// the end of the file.
class gzip_split final : public split_file {
public:
    gzip_split(const std::filesystem::path& path, const file_identity& sized, uint64_t piece_size,
               bool members_only)
        : split_file(sized.size, piece_size), path(path), sized(sized), members_only(members_only),
          counted(pieces), candidates(pieces), pieces_left(pieces) {}

    bool count_piece(size_t k, workspace& space, const chunk_observer& observer) override {
        counted_piece& piece = counted[k];
        try {
            positioned_reader in(path, sized, space.positioned);
            // A file that cannot be opened as the one sized leaves the piece without a start,
            // which leaves the file to the whole read.
            if (in.is_open()) {
                later_starts ends(*this, in, k + 1, observer);
                piece.start = k == 0 ? piece_start{0, true} : candidate(in, k, observer);
                if (piece.start) piece.count = fast_reader::count_piece(in, *piece.start, ends, space, observer);
            }
        } catch (...) {
            piece.error = std::current_exception();
        }
        return pieces_left.fetch_sub(1) == 1;
    }

    // Follows the pieces from the file's start, each from where the one before ended; a piece
    // that saw damage hands the file to zlib's reading, which decides what damaged files count,
    // and anything else unusual to the whole read.
    file_outcome finish(workspace& space, const chunk_observer& observer) override {
        for (const auto& piece : counted)
            if (piece.error) std::rethrow_exception(piece.error);
        uint64_t total = 0, open = 0;  // open: the output so far of the member still open
        for (size_t k = 0; k < pieces;) {
            const counted_piece& piece = counted[k];
            if (!piece.start || (!piece.start->at_member && open < window_size))
                return count_whole_file(path, space, observer);
            const piece_count& count = piece.count;
            switch (count.how) {
                case piece_count::verdict::proven: break;
                case piece_count::verdict::damaged: return zlib_count_file(path, space.chunk, observer);
                case piece_count::verdict::unusual: return count_whole_file(path, space, observer);
                case piece_count::verdict::cancelled: return outcome_of(0, stop::cancelled);
            }
            open += count.continued;
            if (count.continued_size) {
                if (static_cast<uint32_t>(open) != *count.continued_size)
                    return zlib_count_file(path, space.chunk, observer);
                total += open;
                open = 0;
            }
            total += count.members;
            if (count.open) open = *count.open;
            k = count.ended_at;
        }
        return outcome_of(total, stop::whole);
    }

private:
    struct counted_piece {
        std::optional<piece_start> start;
        piece_count count;
        std::exception_ptr error;
    };

    // The starts of the pieces after one, as that piece asks for them.
    class later_starts final : public piece_ends {
    public:
        later_starts(gzip_split& split, positioned_reader& in, size_t first, const chunk_observer& observer)
            : piece_ends(first, split.pieces), split(split), in(in), observer(observer) {}
        std::optional<piece_start> start(size_t j) override { return split.candidate(in, j, observer); }

    private:
        gzip_split& split;
        positioned_reader& in;
        const chunk_observer& observer;
    };

    // Piece k's candidate start. Pieces before it need it as an end, so whichever gets there
    // first saves the others the search.
    std::optional<piece_start> candidate(positioned_reader& in, size_t k, const chunk_observer& observer) {
        std::atomic<uint64_t>& known = candidates[k];
        uint64_t found = known.load(std::memory_order_relaxed);
        if (found == not_searched) {
            const uint64_t from = k * piece_size, to = std::min(size, from + std::min(piece_size, search_limit));
            if (const auto member = find_member(in, from, to, observer)) {
                found = *member * 8 << 1 | 1;
            } else if (const auto block = members_only ? std::nullopt : find_block(in, from * 8, to * 8, observer)) {
                found = *block << 1;
            } else {
                found = none_found;
            }
            known.store(found, std::memory_order_relaxed);
        }
        if (found == none_found) return std::nullopt;
        return piece_start{found >> 1, (found & 1) != 0};
    }

    // What a candidate slot holds besides a start (its bit shifted up, at_member below it); no
    // piece k > 0 can start at bit 0.
    static constexpr uint64_t not_searched = 0;
    static constexpr uint64_t none_found = UINT64_MAX;

    const std::filesystem::path& path;
    const file_identity sized;
    const bool members_only;  // no block pieces, whose members' CRCs cannot be checked
    std::vector<counted_piece> counted;
    std::vector<std::atomic<uint64_t>> candidates;
    std::atomic<size_t> pieces_left;
};

}  // namespace

std::unique_ptr<split_file> split_for_workers(const std::filesystem::path& file, const file_identity& sized,
                                              uint64_t total, unsigned int workers, bool every_crc) {
    const uint64_t piece_size = piece_size_for(sized.size, total, workers);
    if (!piece_size) return nullptr;
    // From cheap evidence: only a file that begins with a gzip member whose data compresses
    // pays for pieces; the rest (not gzip, stored or incompressible data, damage) is read whole.
    const auto space = std::make_unique<workspace>();
    positioned_reader in(file, sized, space->positioned);
    if (!in.is_open()) return nullptr;
    const auto data_start = member_data_start(in, 0, std::min(in.size, search_limit));
    if (!data_start || !first_bytes_compress(in, *data_start, compression_sample, *space)) return nullptr;
    return std::make_unique<gzip_split>(file, sized, piece_size, every_crc);
}

}  // namespace fast_reader
