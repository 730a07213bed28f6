// Putting a file's counted pieces together: one walk along their chain from the file's start.
#include "join_pieces.h"

#include <zlib.h>

#include "gzip_format.h"

namespace fast_reader {
namespace {

// The CRC of `first` followed by `second_size` bytes of CRC `second`.
uint32_t crc_of_both(uint32_t first, uint32_t second, uint64_t second_size) {
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

}  // namespace

void fold_trace(piece_count& count, const window_bytes& window) {
    if (count.window_sums.empty()) return;
    count.continued_crc ^= crc_correction(count.window_sums, count.continued, window);
    count.window_sums.clear();
}

window_bytes window_after(const piece_count& count, const window_bytes& before) {
    window_bytes after;
    resolve(count.last_window.data(), window_size, before.data(), after.data());
    return after;
}

const window_bytes& chain_window::get() {
    for (const piece_count* count : unresolved) window = window_after(*count, window);
    unresolved.clear();
    return window;
}

joined_pieces join_pieces(std::vector<counted_piece>& pieces) {
    using verdict = piece_count::verdict;
    uint64_t total = 0, open = 0;  // open: the output so far of the member still open
    uint32_t open_crc = 0;
    chain_window window(pieces.size());  // the last window_size bytes of the open member, once it made them
    for (size_t k = 0; k < pieces.size();) {
        counted_piece& piece = pieces[k];
        // Only once the member has made a whole window can no distance reach before its start.
        const bool inside = piece.start && !piece.start->at_member;
        if (!piece.start || (inside && open < window_size)) return {verdict::unusual, 0};
        piece_count& count = piece.count;
        if (count.how != verdict::proven) return {count.how, 0};
        if (inside) {
            if (!count.window_sums.empty()) fold_trace(count, window.get());
            open_crc = crc_of_both(open_crc, count.continued_crc, count.continued);
            open += count.continued;
        }
        if (count.continued_trailer) {
            if (gzip::trailer_mismatch(*count.continued_trailer, open_crc, open)) return {verdict::damaged, 0};
            total += open;
            open = 0;
        }
        total += count.members;
        if (count.open) {
            open = *count.open;
            open_crc = count.open_crc;
        }
        window.passed(count);
        k = count.ended_at;
    }
    return {verdict::proven, total};
}

}  // namespace fast_reader
