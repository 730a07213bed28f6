// The plan for a large gzip file: whether it is worth pieces and of what size, judged from its
// first bytes; then its pieces, counted in any order and put together at the end (ISA-L).
#include "split_file.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "deflate_piece.h"
#include "gzip_format.h"
#include "isal_stream.h"
#include "join_pieces.h"
#include "piece_starts.h"
#include "positioned_reader.h"
#include "read_stop.h"
#include "workspace.h"

namespace fast_reader {
namespace {

constexpr uint64_t min_piece = uint64_t{1} << 20;
constexpr uint64_t max_piece = uint64_t{32} << 20;
// The smallest of the pieces at a file's end: a traced start costs about as much as 3/4 MiB more.
constexpr uint64_t last_piece = uint64_t{512} << 10;
// What the plan inflates of a file before it decides to split it, while no worker counts yet:
// enough to tell compressed data from stored or incompressible, at a sixth of a millisecond.
constexpr uint64_t compression_sample = uint64_t{16} << 10;

// Whether a file of this size is worth counting in pieces, and of what size its first pieces
// are, when `total` compressed bytes are shared by `workers` (0: not worth it).
uint64_t piece_size_for(uint64_t size, uint64_t total, unsigned int workers) {
    // Splitting costs the searches for piece starts, so it is only for a file that would
    // otherwise keep one worker busy longer than the others' fair share.
    if (workers < 2 || size < 3 * min_piece || size <= total / workers) return 0;
    return std::clamp<uint64_t>(total / (uint64_t{2} * workers), min_piece, max_piece);
}

// Where the pieces of a file of `size` bytes begin: every piece_size bytes while the rest of
// the file is more than `workers` such pieces, then each a worker's share of what is left from
// it, down to last_piece. The queue takes the largest first, which is here the file's order, so
// the workers' last pieces are small and end close together; and the long ones before them
// keep down the pieces' count, whose every inexact start is traced. (One and a half worker's
// share made fewer pieces, but on two workers one took three quarters of the rest and ended
// 70 ms after the other.)
std::vector<uint64_t> nominal_offsets(uint64_t size, uint64_t piece_size, unsigned int workers) {
    std::vector<uint64_t> nominal;
    for (uint64_t at = 0; at < size; at += std::clamp((size - at) / workers, last_piece, piece_size))
        nominal.push_back(at);
    nominal.push_back(size);
    return nominal;
}

// Whether the file's first compressed bytes from `data_start` (at most `sample` of them) pay
// for pieces, across members: they inflate to noticeably more than they take, or they are mostly
// stored blocks, which every piece steps over at the speed of memory. False for other
// incompressible data, and for anything damaged or unusual, which the whole read is for.
bool first_bytes_pay_for_pieces(positioned_reader& file, uint64_t data_start, uint64_t sample, workspace& space) {
    chunk_tally output(space.chunk, ignore_output);
    isal_stream stream(space.inflaters->reading, output);
    const uint64_t limit = std::min(file.size, data_start + sample);
    uint64_t fed_to = data_start, made = 0, stored = 0;
    stream.start_member();
    for (;;) {
        const stop reached = feed_file(stream, file, fed_to, limit, ignore_output);
        made += stream.member_bytes;
        stored += stream.stored_bytes;
        if (reached == stop::needs_input) break;
        if (reached != stop::member_end) return false;
        const uint64_t next = fed_to - stream.unused_bits() / 8 + gzip::trailer_size;
        if (next >= limit) break;
        // The sample ends within a header too: a long one is no reason to read far on.
        uint64_t parsed_to = next;
        const auto next_data = member_data_start(file, next, limit, ignore_output, nullptr, &parsed_to);
        if (!next_data) {
            if (parsed_to < limit) return false;
            break;
        }
        fed_to = *next_data;
        stream.start_member();
    }
    // Incompressible data that is not stored inflates at the speed of a copy, and pieces would
    // only add their searches to it.
    const uint64_t taken = fed_to - data_start;
    return made * 10 > taken * 11 || stored * 10 > taken * 9;
}

// The nominal start of piece k is byte nominal[k] (the first begins with the file's first
// member), moved forward to the first member header or stored block near it, or failing that
// the first candidate block start; each piece goes on until it stands on a later piece's start, or to
// the end of the file.
class gzip_split final : public split_file {
public:
    gzip_split(const std::string& path, const file_identity& sized, std::vector<uint64_t> nominal,
               unsigned int workers)
        : split_file(nominal), path(path), sized(sized),
          workers(workers), starts(std::move(nominal)),
          counted(pieces), errors(pieces), pieces_left(pieces), counted_yet(pieces),
          window_before(pieces) {}

    bool still_read(size_t k) const override { return k >= unneeded_below.load(std::memory_order_relaxed); }

    bool count_piece(size_t k, workspace& space, const chunk_observer& observer,
                     descriptor opened_ahead) override {
        counted_piece& piece = counted[k];
        if (!still_read(k) || given_up.load(std::memory_order_relaxed)) return pieces_left.fetch_sub(1) == 1;
        // Once the file is handed to a whole read, the pieces still being read stop.
        const chunk_observer until_given_up = [&](size_t bytes) {
            return !given_up.load(std::memory_order_relaxed) && observer(bytes);
        };
        try {
            positioned_reader in(path, sized, space.positioned, std::move(opened_ahead));
            // A file that cannot be opened as the one sized leaves the piece without a start,
            // which leaves the file to the whole read.
            if (in.is_open()) {
                starts_after ends(starts, k, in, until_given_up);
                piece.start = starts.of(k, in, until_given_up);
                if (piece.start)
                    piece.count = read_piece(in, *piece.start, ends, space, until_given_up, spare_sums(), workers);
                if (piece.count.how == piece_count::verdict::unsettled) given_up.store(true, std::memory_order_relaxed);
            }
        } catch (...) {
            errors[k] = std::current_exception();
        }
        follow_chain(k);
        return pieces_left.fetch_sub(1) == 1;
    }

    // A piece that saw damage, or a CRC or length that does not match, hands the file to zlib's
    // reading, which decides what damaged files count, and anything else unusual to the whole
    // read.
    file_outcome finish(workspace& space, const chunk_observer& observer) override {
        for (const auto& error : errors)
            if (error) std::rethrow_exception(error);
        if (given_up.load(std::memory_order_relaxed)) return count_whole_file(path, space, observer);
        const joined_pieces joined = join_pieces(counted);
        switch (joined.how) {
            case piece_count::verdict::proven: break;
            case piece_count::verdict::damaged: return zlib_count_file(path, space.chunk, observer);
            case piece_count::verdict::unusual:
            case piece_count::verdict::unsettled: return count_whole_file(path, space, observer);
            case piece_count::verdict::cancelled: return outcome_of(0, stop::cancelled);
        }
        return outcome_of(joined.bytes, stop::whole);
    }

private:
    const std::string& path;
    const file_identity sized;
    const unsigned int workers;
    std::atomic<bool> given_up{false};
    piece_starts starts;
    std::vector<counted_piece> counted;
    std::vector<std::exception_ptr> errors;
    std::atomic<size_t> pieces_left;

    // The chain finish follows, as far as its pieces are counted: a piece before its end that
    // is not on it can no longer matter, nor any once a piece on it was of no use (it met the
    // end of the gzip data, say), and those not yet begun are not read. So the bytes after
    // the gzip data are not searched for starts piece by piece. On the way the window before
    // each piece becomes known, and the traces of the pieces it reaches are folded, by this
    // worker once it lets go of the chain: the assembly, on one worker, is then left little to
    // do.
    void follow_chain(size_t k) {
        std::vector<std::pair<size_t, window_bytes>> to_fold;
        {
            const std::lock_guard<std::mutex> lock(chain_mutex);
            counted_yet[k] = true;
            size_t& at = chain_known_to;
            while (at < pieces && counted_yet[at]) {
                const counted_piece& piece = counted[at];
                if (!piece.start || piece.count.how != piece_count::verdict::proven) {
                    at = pieces;
                    break;
                }
                if (!piece.count.window_sums.empty()) to_fold.emplace_back(at, window_before.get());
                window_before.passed(piece.count);
                at = piece.count.ended_at;
            }
            unneeded_below.store(at, std::memory_order_relaxed);
        }
        // Only this worker has come to these pieces, and finish waits for it.
        for (const auto& [piece, window] : to_fold) fold_trace(counted[piece].count, window);
        const std::lock_guard<std::mutex> lock(spare_mutex);
        for (const auto& folded : to_fold) spare_sums_kept.push_back(std::move(counted[folded.first].count.window_sums));
    }
    // The memory of folded window sums, for the next piece to trace into: fresh memory for each
    // would cost its page faults, and giving it back the other threads' TLBs.
    sums_by_position spare_sums() {
        const std::lock_guard<std::mutex> lock(spare_mutex);
        if (spare_sums_kept.empty()) return {};
        sums_by_position spare = std::move(spare_sums_kept.back());
        spare_sums_kept.pop_back();
        return spare;
    }
    std::mutex spare_mutex;
    std::vector<sums_by_position> spare_sums_kept;  // by spare_mutex
    std::mutex chain_mutex;
    std::vector<bool> counted_yet;  // by chain_mutex
    size_t chain_known_to = 0;      // by chain_mutex
    chain_window window_before;     // before piece chain_known_to, by chain_mutex
    std::atomic<size_t> unneeded_below{0};
};

}  // namespace

std::unique_ptr<split_file> split_for_workers(const std::string& file, const file_identity& sized,
                                              uint64_t total, unsigned int workers, workspace& space) {
    const uint64_t piece_size = piece_size_for(sized.size, total, workers);
    if (!piece_size) return nullptr;
    // From cheap evidence: only a file that begins with a gzip member whose data compresses, or
    // is stored, pays for pieces; the rest (not gzip, other incompressible data, damage) is read
    // whole.
    positioned_reader in(file, sized, space.positioned);
    if (!in.is_open()) return nullptr;
    const auto data_start = member_data_start(in, 0, std::min(in.size, search_limit), ignore_output);
    if (!data_start || !first_bytes_pay_for_pieces(in, *data_start, compression_sample, space)) return nullptr;
    return std::make_unique<gzip_split>(file, sized, nominal_offsets(sized.size, piece_size, workers), workers);
}

}  // namespace fast_reader
