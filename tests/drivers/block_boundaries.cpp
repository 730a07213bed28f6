// Checks the block finder and the piece counter against the true block boundaries zlib reports.
//
// usage: block_boundaries FILE.gz SEED TRIALS   (one gzip member)
// From TRIALS random bit offsets it searches for a candidate block start and counts the piece
// from an earlier true boundary up to it: the piece must prove clean exactly when the
// candidate is a true block start, and then count exactly the bytes zlib makes there, and
// its CRC and the window it leaves, once the window before it is given, must be those of
// zlib's bytes; a piece to an offset just past the candidate must not prove clean.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "deflate_block_finder.h"
#include "deflate_piece.h"
#include "join_pieces.h"
#include "piece_starts.h"
#include "window_trace.h"
#include "workspace.h"

using namespace fast_reader;

struct boundary {
    uint64_t bit;
    uint64_t bytes_before;  // output of the stream up to this boundary
    bool operator<(const boundary& other) const { return bit < other.bit; }
};

// Every block boundary of the raw deflate stream at data[start..], as zlib's Z_BLOCK shows them,
// and the stream's output.
std::vector<boundary> true_boundaries(const std::vector<uint8_t>& data, size_t start, std::vector<uint8_t>& output) {
    std::vector<boundary> found{{uint64_t{start} * 8, 0}};
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) std::exit(2);
    stream.next_in = const_cast<uint8_t*>(data.data() + start);
    stream.avail_in = static_cast<uInt>(data.size() - start);
    std::vector<uint8_t> out(1 << 20);
    for (;;) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_BLOCK);
        output.insert(output.end(), out.data(), stream.next_out);
        if (result == Z_STREAM_END) break;
        if (result != Z_OK) std::exit(2);
        if (stream.data_type & 128)
            found.push_back({(start + stream.total_in) * 8 - (stream.data_type & 7), stream.total_out});
    }
    inflateEnd(&stream);
    return found;
}

// The one end a piece is asked to stand on, or none: to the end of the file.
class one_end final : public piece_ends {
public:
    explicit one_end(std::optional<uint64_t> bit) : piece_ends(0, bit ? 1 : 0), bit(bit) {}
    std::optional<piece_start> start(size_t) override { return piece_start{*bit, false}; }
    uint64_t earliest(size_t) const override { return *bit; }

private:
    std::optional<uint64_t> bit;
};

// Counts from a true boundary (the member's header for its first block) to `end`, given up
// (cancelled) once it made more than `most` bytes: a piece that goes on past its end runs to the
// stream's, twice over while its start is traced.
piece_count count_to(positioned_reader& file, const boundary& start, bool first_block, std::optional<uint64_t> end,
                     workspace& space, uint64_t most = UINT64_MAX) {
    uint64_t told = 0;
    const chunk_observer within = [&](size_t bytes) { return (told += bytes) <= most; };
    one_end ends(end);
    return read_piece(file, first_block ? piece_start{0, true} : piece_start{start.bit, false}, ends, space,
                      within, {}, 4);
}
// Past the true boundary at or after `bit`, a piece from `start` is no longer of interest.
uint64_t enough_to(const std::vector<boundary>& boundaries, uint64_t bit, const boundary& start, uint64_t total) {
    const auto after = std::lower_bound(boundaries.begin(), boundaries.end(), boundary{bit, 0});
    return (after == boundaries.end() ? total : after->bytes_before) - start.bytes_before + 2 * chunk_size;
}

bool proved(const piece_count& piece) {
    return piece.how == piece_count::verdict::proven && piece.ended_at == 0;
}
uint64_t bytes_of(const piece_count& piece) { return piece.continued + piece.members + piece.open.value_or(0); }

// Whether a proven piece's CRC and the window it leaves are those of zlib's output, once the
// window before it is given (a piece begun inside, traced without it).
bool crc_and_window_right(piece_count piece, const boundary& start, bool first_block, const std::vector<uint8_t>& output) {
    const size_t before = static_cast<size_t>(start.bytes_before), made = static_cast<size_t>(bytes_of(piece));
    // Before the stream's start the window holds zeros, which no distance reaches.
    std::vector<uint8_t> history(window_size - std::min(before, window_size), 0);
    history.insert(history.end(), output.begin() + static_cast<ptrdiff_t>(before - std::min(before, window_size)),
                   output.begin() + static_cast<ptrdiff_t>(before + made));
    window_bytes window;
    std::copy(history.begin(), history.begin() + window_size, window.begin());
    uint32_t crc = piece.open_crc;
    if (!first_block) {
        fold_trace(piece, window);
        crc = piece.continued_crc;
    }
    if (crc != crc32(0, output.data() + before, static_cast<uInt>(made))) return false;
    if (piece.last_window.empty()) return true;
    const window_bytes after = window_after(piece, window);
    return std::equal(after.begin(), after.end(), history.end() - window_size);
}

// How many of the block starts the search finds inside the member, one every 256 KiB, are no
// true block boundary: each would cost the piece before it a second piece's work. (A member
// header found in the data, as rare as its four bytes, is left to the piece to disprove.)
unsigned long false_piece_starts(positioned_reader& file, const std::vector<boundary>& boundaries) {
    std::vector<uint64_t> nominal;
    for (uint64_t at = 0; at < file.size; at += search_limit) nominal.push_back(at);
    nominal.push_back(file.size);
    piece_starts starts(std::move(nominal));
    unsigned long false_starts = 0;
    for (size_t k = 1; k < starts.pieces; ++k) {
        const auto start = starts.of(k, file, ignore_output);
        if (start && !start->at_member && !std::binary_search(boundaries.begin(), boundaries.end(), boundary{start->bit, 0})) {
            ++false_starts;
            std::printf("wrong: piece start %llu is no block boundary\n", (unsigned long long)start->bit);
        }
    }
    return false_starts;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    const auto space = std::make_unique<workspace>();
    struct stat info;
    if (stat(argv[1], &info) != 0) return 2;
    positioned_reader file(argv[1], {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                                     static_cast<uint64_t>(info.st_size)}, space->positioned);
    const auto data_start = member_data_start(file, 0, file.size, ignore_output);
    if (!data_start) return 2;
    const size_t header = static_cast<size_t>(*data_start);
    std::vector<uint8_t> output;
    const auto boundaries = true_boundaries(data, header, output);
    const uint64_t total = output.size();

    std::mt19937_64 random(std::strtoull(argv[2], nullptr, 10));
    const unsigned long trials = std::strtoul(argv[3], nullptr, 10);
    unsigned long candidates = 0, true_starts = 0, rejected = 0, wrong = false_piece_starts(file, boundaries);
    for (unsigned long trial = 0; trial < trials; ++trial) {
        const uint64_t from = header * 8 + random() % ((data.size() - header) * 8);
        unsigned full_checks = ~0u;
        const auto candidate = find_dynamic_block(data.data(), data.size(), from, from + (uint64_t{8} << 23), full_checks);
        if (!candidate) continue;
        const uint64_t found = *candidate;
        ++candidates;
        const auto at = std::lower_bound(boundaries.begin(), boundaries.end(), boundary{found, 0});
        const bool is_true = at != boundaries.end() && at->bit == found;
        true_starts += is_true;
        // Start one to three true blocks before the candidate.
        const auto before = std::lower_bound(boundaries.begin(), boundaries.end(), boundary{from, 0});
        const auto start = before - std::min<long>(before - boundaries.begin(), 1 + random() % 3);
        if (start == before) continue;
        const bool first_block = start == boundaries.begin();
        const piece_count piece =
            count_to(file, *start, first_block, found, *space, enough_to(boundaries, found, *start, total));
        const bool clean = proved(piece);
        const bool right = clean == is_true && (!is_true || (bytes_of(piece) == at->bytes_before - start->bytes_before &&
                                                            crc_and_window_right(piece, *start, first_block, output)));
        if (!right) {
            ++wrong;
            std::printf("wrong: piece %llu..%llu clean %d true %d\n", (unsigned long long)start->bit,
                        (unsigned long long)found, clean, is_true);
        }
        // An end a little past the candidate is almost never a block start, and must prove so.
        const uint64_t off = found + 1 + random() % 4096;
        const auto off_at = std::lower_bound(boundaries.begin(), boundaries.end(), boundary{off, 0});
        const bool off_is_true = off_at != boundaries.end() && off_at->bit == off;
        if (proved(count_to(file, *start, first_block, off, *space, enough_to(boundaries, off, *start, total))) !=
            off_is_true) {
            ++wrong;
            std::printf("wrong: piece %llu..%llu proved clean\n", (unsigned long long)start->bit,
                        (unsigned long long)off);
        }
        rejected += !off_is_true;
        // And from there to the member's end, where a trace that never settles ends too.
        if (trial % 64 == 0 && !first_block) {
            const piece_count rest = count_to(file, *start, first_block, std::nullopt, *space);
            if (!proved(rest) || bytes_of(rest) != total - start->bytes_before || !rest.continued_trailer ||
                !crc_and_window_right(rest, *start, first_block, output)) {
                ++wrong;
                std::printf("wrong: rest from %llu\n", (unsigned long long)start->bit);
            }
        }
    }
    std::printf("blocks %zu trials %lu candidates %lu true %lu false %lu false ends rejected %lu wrong %lu\n",
                boundaries.size(), trials, candidates, true_starts, candidates - true_starts, rejected, wrong);
    return wrong == 0 ? 0 : 1;
}
