// Where the pieces of a gzip file may begin: member headers, BGZF steps, stored blocks,
// candidate blocks.
#include "piece_starts.h"

#include <algorithm>
#include <cstring>

#include "deflate_block_finder.h"
#include "gzip_format.h"

namespace fast_reader {
namespace {

// Searched a step at a time, looking up for cancellation between steps.
constexpr size_t search_step = size_t{64} << 10;
static_assert(search_step + 4096 <= piece_read_size, "a search step and its overlap are read at once");
// Block headers that pass the cheap tests get the full check, at most this many per search.
constexpr unsigned full_checks_per_search = 2048;
// Likewise the bytes of header parsed, which a real header spends a few dozen of: data made
// to look like headers everywhere cannot make a search cost more than reading this much.
constexpr uint64_t header_bytes_per_search = search_limit;

// Whether a member that the one header parser accepts begins at `offset`, parsing no more
// than `header_bytes_left` and taking what it parses off them; a BGZF header must also give a
// length that leads to another header or to the end of the file.
bool member_starts_at(positioned_reader& file, uint64_t offset, const chunk_observer& observer,
                      uint64_t& header_bytes_left) {
    std::optional<uint32_t> bgzf_size;
    uint64_t parsed_to = offset;
    const uint64_t limit = std::min({file.size, offset + search_limit, offset + header_bytes_left});
    const auto data_start = member_data_start(file, offset, limit, observer, &bgzf_size, &parsed_to);
    header_bytes_left -= parsed_to - offset;
    if (!data_start) return false;
    if (!bgzf_size) return true;
    const uint64_t next = offset + *bgzf_size;
    if (next == file.size) return true;
    const auto head = file.read(next, 2, 2);
    return gzip::starts_member(head.data, head.size);
}

// What a search makes of a place where the bytes look like what it looks for.
enum class hit { real, false_alarm, search_spent };

// The first offset in bytes [from, to) where `looks_right` sees the `pattern_size` bytes it
// looks for and `check` finds them real, read a step at a time; steps overlap by the pattern's
// length less one. looks_right(data, count) gives the first of the `count` offsets of data where
// the pattern may begin, or count; check(offset, bytes there) says what it is, and must take what
// it needs of those bytes before it reads the file.
template <class LooksRight, class Check>
std::optional<uint64_t> find_first(positioned_reader& file, uint64_t from, uint64_t to, size_t pattern_size,
                                   const chunk_observer& observer, LooksRight looks_right, Check check) {
    for (uint64_t at = from; at < to && at + pattern_size <= file.size;) {
        if (!observer(0)) return std::nullopt;
        const size_t want = static_cast<size_t>(std::min<uint64_t>({to - at + pattern_size - 1, file.size - at, search_step}));
        const auto bytes = file.read(at, want, want);
        if (bytes.size < pattern_size) return std::nullopt;
        const size_t scan = bytes.size - (pattern_size - 1);
        const size_t first = looks_right(bytes.data, scan);
        if (first == scan) {
            at += scan;
            continue;
        }
        const uint64_t offset = at + first;
        switch (check(offset, bytes.data + first)) {
            case hit::real: return offset;
            case hit::false_alarm: at = offset + 1; break;
            case hit::search_spent: return std::nullopt;
        }
    }
    return std::nullopt;
}

// The first member header in bytes [from, to), by its first four bytes and then in full.
std::optional<uint64_t> find_member(positioned_reader& file, uint64_t from, uint64_t to,
                                    const chunk_observer& observer) {
    constexpr size_t tested = 4;  // magic, method, flags
    const auto looks_right = [](const uint8_t* data, size_t count) {
        for (const uint8_t* p = data; (p = static_cast<const uint8_t*>(std::memchr(p, gzip::magic[0], count - (p - data))));
             ++p)
            if (p[1] == gzip::magic[1] && p[2] == gzip::deflate_method && (p[3] & gzip::reserved_flags) == 0)
                return static_cast<size_t>(p - data);
        return count;
    };
    uint64_t header_bytes_left = header_bytes_per_search;
    return find_first(file, from, to, tested, observer, looks_right, [&](uint64_t offset, const uint8_t*) {
        if (member_starts_at(file, offset, observer, header_bytes_left)) return hit::real;
        return header_bytes_left > 0 ? hit::false_alarm : hit::search_spent;
    });
}

// Whether a block begins at byte `at`, after a stored one: a stored block whose lengths match, or
// a dynamic one whose header passes the full check. A compressed block's type alone would let
// half of all data through: in compressed data, false stored blocks would then be found a few
// times a MiB.
bool block_follows(positioned_reader& file, uint64_t at) {
    constexpr size_t longest_dynamic_header = 300;
    const auto next = file.read(at, longest_dynamic_header, 5);
    if (next.size < 5) return false;  // a member's last block, the trailer and more come after
    const unsigned type = next.data[0] >> 1 & 3;
    if (type == 0) return gzip::little_endian_16(next.data + 1) == (~gzip::little_endian_16(next.data + 3) & 0xffff);
    unsigned full_checks = 1;
    return type == 2 && find_dynamic_block(next.data, next.size, 0, 1, full_checks);
}

// The first byte in [from, to) that starts a non-final stored block holding data, as it lies
// after another stored block: the header in the byte's first three bits (BFINAL 0, BTYPE 00)
// and padding, which encoders write as zero bits, then LEN and NLEN, its complement; confirmed
// by the block that should follow it. A block after a compressed one may begin at any bit;
// those are found from inside a run instead.
std::optional<uint64_t> find_stored_block(positioned_reader& file, uint64_t from, uint64_t to,
                                          const chunk_observer& observer) {
    constexpr size_t header = 5;  // the header's byte, LEN, NLEN
    // By the zero byte first, which memchr finds many bytes at a time: every piece of a
    // compressed member looks through its whole search for stored blocks.
    const auto looks_right = [](const uint8_t* data, size_t count) {
        for (const uint8_t* p = data; (p = static_cast<const uint8_t*>(std::memchr(p, 0, count - (p - data)))); ++p) {
            const uint32_t lengths = gzip::little_endian_32(p + 1);
            if (((lengths ^ lengths >> 16) & 0xffff) == 0xffff && lengths != 0xffff0000)
                return static_cast<size_t>(p - data);
        }
        return count;
    };
    return find_first(file, from, to, header, observer, looks_right, [&](uint64_t offset, const uint8_t* bytes) {
        const uint16_t length = gzip::little_endian_16(bytes + 1);
        return block_follows(file, offset + header + length) ? hit::real : hit::false_alarm;
    });
}

// The first candidate block start in bits [from_bit, to_bit) of the file, searched a step at a
// time; steps overlap by more than the longest block header.
std::optional<uint64_t> find_candidate_block(positioned_reader& file, uint64_t from_bit, uint64_t to_bit,
                                             const chunk_observer& observer) {
    unsigned full_checks_left = full_checks_per_search;
    for (uint64_t offset = from_bit / 8; offset * 8 < to_bit && offset < file.size && full_checks_left > 0;
         offset += search_step) {
        if (!observer(0)) return std::nullopt;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(search_step + 4096, file.size - offset));
        const auto read = file.read(offset, want, want);
        const uint64_t base = offset * 8;
        const auto found = find_dynamic_block(read.data, read.size, std::max(from_bit, base) - base,
                                              std::min(to_bit - base, uint64_t{search_step} * 8), full_checks_left);
        if (found) return base + *found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<piece_start> piece_starts::of(size_t k, positioned_reader& file, const chunk_observer& observer) {
    if (k == 0) return piece_start{0, true};
    std::atomic<uint64_t>& known = found[k];
    uint64_t start = known.load(std::memory_order_relaxed);
    if (start == not_searched) {
        const uint64_t from = nominal[k], to = std::min(file.size, from + std::min(nominal[k + 1] - from, search_limit));
        // The nearer of a stored block and a member header: inside stored data (a gzip of gzip
        // files, of BGZF) what looks like a member header is data, and may be there every few
        // KiB, while the stored blocks lie every 64 KiB or closer.
        const auto stored = find_stored_block(file, from, to, observer);
        if (const auto member = find_member(file, from, stored.value_or(to), observer)) {
            start = *member * 8 << 1 | 1;
        } else if (stored) {
            start = *stored * 8 << 1;
        } else if (const auto block = find_candidate_block(file, from * 8, to * 8, observer)) {
            start = *block << 1;
        } else {
            start = none_found;
        }
        known.store(start, std::memory_order_relaxed);
    }
    if (start == none_found) return std::nullopt;
    return piece_start{start >> 1, (start & 1) != 0};
}

std::optional<uint64_t> member_data_start(positioned_reader& file, uint64_t offset, uint64_t limit,
                                          const chunk_observer& observer, std::optional<uint32_t>* member_size,
                                          uint64_t* parsed_to) {
    gzip::header_parser header;
    std::optional<uint64_t> data_start;
    while (offset < limit && observer(0)) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(limit - offset, piece_read_size));
        const auto bytes = file.read(offset, wanted, 1);
        if (bytes.size == 0) break;
        const auto verdict = header.feed(bytes.data, bytes.size);
        offset += verdict.used;
        if (verdict.is == gzip::header_parser::state::complete) {
            if (member_size) *member_size = header.bgzf_member_size();
            data_start = offset;
            break;
        }
        if (verdict.is == gzip::header_parser::state::corrupt) break;
    }
    if (parsed_to) *parsed_to = offset;
    return data_start;
}

}  // namespace fast_reader
