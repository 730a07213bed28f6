// Putting a file's counted pieces together: one walk along their chain from the file's start.
#include "join_pieces.h"

#include "gzip_format.h"

namespace fast_reader {
namespace {

// A piece begun inside a member is inflated over this many zeros in place of the history: only
// once the member has made as many bytes can no distance reach before its start.
constexpr uint64_t window_size = 32768;

}  // namespace

joined_pieces join_pieces(const std::vector<counted_piece>& pieces) {
    using verdict = piece_count::verdict;
    uint64_t total = 0, open = 0;  // open: the output so far of the member still open
    for (size_t k = 0; k < pieces.size();) {
        const counted_piece& piece = pieces[k];
        if (!piece.start || (!piece.start->at_member && open < window_size)) return {verdict::unusual, 0};
        const piece_count& count = piece.count;
        if (count.how != verdict::proven) return {count.how, 0};
        open += count.continued;
        if (count.continued_size) {
            if (!gzip::size_matches(*count.continued_size, open)) return {verdict::damaged, 0};
            total += open;
            open = 0;
        }
        total += count.members;
        if (count.open) open = *count.open;
        k = count.ended_at;
    }
    return {verdict::proven, total};
}

}  // namespace fast_reader
