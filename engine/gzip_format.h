// The gzip container (RFC 1952): its constants, the member header, the member trailer and its
// check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fast_reader::gzip {

constexpr uint8_t magic[2] = {0x1f, 0x8b};
constexpr uint8_t deflate_method = 8;
constexpr uint8_t reserved_flags = 0xe0;  // set in no header a reader may accept
constexpr size_t trailer_size = 8;

inline uint16_t little_endian_16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline uint32_t little_endian_32(const uint8_t* bytes) {
    return little_endian_16(bytes) | static_cast<uint32_t>(little_endian_16(bytes + 2)) << 16;
}

// Whether the bytes at `data` begin like a gzip member (the magic alone).
inline bool starts_member(const uint8_t* data, size_t size) {
    return size >= 2 && data[0] == magic[0] && data[1] == magic[1];
}

struct trailer {
    uint32_t crc;   // CRC-32 of the member's output
    uint32_t size;  // the member's output size, modulo 2^32
};
inline trailer read_trailer(const uint8_t* bytes) {
    return {little_endian_32(bytes), little_endian_32(bytes + 4)};
}
// Whether a trailer's size is that of `bytes` of output: it holds their number modulo 2^32.
inline bool size_matches(uint32_t trailer_size, uint64_t bytes) {
    return trailer_size == static_cast<uint32_t>(bytes);
}
// Why a member whose output had CRC `crc` and `bytes` bytes does not match its trailer, in
// zlib's words; null when it does.
inline const char* trailer_mismatch(const trailer& read, uint32_t crc, uint64_t bytes) {
    if (read.crc != crc) return "incorrect data check";
    if (!size_matches(read.size, bytes)) return "incorrect length check";
    return nullptr;
}

// Reads one member header from bytes fed in as many parts as the caller has them, so a header
// of any length is read in parts, whether it lies in memory or arrives through a pipe. Its
// rules are zlib's: magic, the deflate method, no reserved flag, a matching header CRC.
class header_parser {
public:
    enum class state { complete, needs_more, corrupt };
    struct verdict {
        state is;
        size_t used;         // bytes of this part that belong to the header
        const char* reason;  // why the header is corrupt, in zlib's words
    };
    // Complete: the header ends `used` bytes into `data`. Needs more: all of `data` was header.
    verdict feed(const uint8_t* data, size_t size);

    // A complete BGZF header's member length in bytes, from the BC subfield that opens its
    // extra field (BSIZE + 1); none for other headers.
    std::optional<uint32_t> bgzf_member_size() const;

private:
    enum class field { fixed, extra_length, extra, name, comment, header_crc, done };
    field after(field done_with) const;
    void add_to_crc(const uint8_t* data, size_t size);

    field at = field::fixed;
    uint8_t flags = 0;
    uint8_t small[10];    // the fixed part, XLEN or the header CRC, as far as it has come
    size_t have = 0;      // bytes of `small` filled
    size_t extra_left = 0;
    size_t extra_length = 0;
    uint8_t extra_head[6];  // the first subfield of the extra field, as far as it has come
    size_t extra_head_have = 0;
    uint32_t crc = 0;     // of the header so far, when it carries one
};

}  // namespace fast_reader::gzip
