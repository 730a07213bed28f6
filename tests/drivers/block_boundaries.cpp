// Checks the block finder and the piece counter against the true block boundaries zlib reports.
//
// usage: block_boundaries FILE.gz SEED TRIALS   (one gzip member)
// From TRIALS random bit offsets it searches for a candidate block start and counts the piece
// from an earlier true boundary up to it: the piece must prove clean exactly when the
// candidate is a true block start, and then count exactly the bytes zlib makes there; a piece
// to an offset just past the candidate must not prove clean.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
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

// Counts from a true boundary (the member's header for its first block) to `end`: whether it
// proved to stand there, and the bytes it made. A piece begun inside is traced without its
// window, or given it. A piece that makes more than `most` bytes cannot stand on `end` any more
// and is given up (not proved), rather than read on to the end of the stream.
std::pair<bool, uint64_t> count_to(positioned_reader& file, const boundary& start, bool first_block,
                                   std::optional<uint64_t> end, workspace& space, const window_bytes* window,
                                   uint64_t most = UINT64_MAX) {
    uint64_t made = 0;
    const chunk_observer until_most = [&](size_t bytes) { return (made += bytes) <= most; };
    one_end ends(end);
    const piece_count piece = read_piece(file, first_block ? piece_start{0, true} : piece_start{start.bit, false},
                                          ends, space, until_most, window, {});
    return {piece.how == piece_count::verdict::proven && piece.ended_at == 0,
            piece.continued + piece.members + piece.open.value_or(0)};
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
    unsigned long candidates = 0, true_starts = 0, rejected = 0, wrong = 0;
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
        const auto [clean, bytes] = count_to(file, *start, first_block, found, *space, nullptr);
        const bool right = clean == is_true && (!is_true || bytes == at->bytes_before - start->bytes_before);
        if (!right) {
            ++wrong;
            std::printf("wrong: piece %llu..%llu clean %d true %d\n", (unsigned long long)start->bit,
                        (unsigned long long)found, clean, is_true);
        }
        // An end a little past the candidate is almost never a block start, and must prove so.
        // Output up to it is less than up to the second true boundary after it, so a piece that
        // made more has gone past it.
        const uint64_t off = found + 1 + random() % 4096;
        const auto off_at = std::lower_bound(boundaries.begin(), boundaries.end(), boundary{off, 0});
        const bool off_is_true = off_at != boundaries.end() && off_at->bit == off;
        const auto past_off = off_at + std::min<ptrdiff_t>(2, boundaries.end() - off_at);
        const uint64_t most = (past_off == boundaries.end() ? total : past_off->bytes_before) - start->bytes_before;
        if (count_to(file, *start, first_block, off, *space, nullptr, most).first != off_is_true) {
            ++wrong;
            std::printf("wrong: piece %llu..%llu proved clean\n", (unsigned long long)start->bit,
                        (unsigned long long)off);
        }
        rejected += !off_is_true;
        // And from there to the end of the stream, over the true window: a trace may not become
        // exact in so long a piece.
        if (trial % 64 == 0) {
            window_bytes window{};
            const size_t before = static_cast<size_t>(start->bytes_before);
            const size_t known = std::min(before, window_size);
            std::copy(output.begin() + static_cast<ptrdiff_t>(before - known), output.begin() + static_cast<ptrdiff_t>(before),
                      window.end() - static_cast<ptrdiff_t>(known));
            const auto [rest_clean, rest_bytes] = count_to(file, *start, first_block, std::nullopt, *space, &window);
            if (!rest_clean || rest_bytes != total - start->bytes_before) {
                ++wrong;
                std::printf("wrong: rest from %llu\n", (unsigned long long)start->bit);
            }
        }
    }
    std::printf("blocks %zu trials %lu candidates %lu true %lu false %lu false ends rejected %lu wrong %lu\n",
                boundaries.size(), trials, candidates, true_starts, candidates - true_starts, rejected, wrong);
    return wrong == 0 ? 0 : 1;
}
