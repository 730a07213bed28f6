// The gzip member header, read in parts.
#include "gzip_format.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace fast_reader::gzip {
namespace {

// A resumable state machine walks the header's parts in their stored order: feed() consumes bytes
// for the part named by `at`, and after() picks the next from the flags byte. Partial progress
// stays in the members, so a header may be cut at any byte between calls. A parser serves one
// header, as nothing here sets `at` back. bgzf_member_size() can answer only once feed() has
// reached done.
enum flag : uint8_t { header_crc = 2, extra = 4, name = 8, comment = 16 };

}  // namespace

// Falling through skips the parts whose flag is unset: with flags 0x10, fixed leads straight to
// comment.
header_parser::field header_parser::after(field done_with) const {
    switch (done_with) {
        case field::fixed:
            if (flags & extra) return field::extra_length;
            [[fallthrough]];
        case field::extra_length:
        case field::extra:
            if (flags & name) return field::name;
            [[fallthrough]];
        case field::name:
            if (flags & comment) return field::comment;
            [[fallthrough]];
        case field::comment:
            if (flags & header_crc) return field::header_crc;
            [[fallthrough]];
        default: return field::done;
    }
}

void header_parser::add_to_crc(const uint8_t* data, size_t size) {
    if (flags & header_crc) crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

header_parser::verdict header_parser::feed(const uint8_t* data, size_t size) {
    size_t used = 0;
    const auto corrupt = [&](const char* reason) { return verdict{state::corrupt, used, reason}; };
    while (at != field::done) {
        const uint8_t* next = data + used;
        const size_t left = size - used;
        switch (at) {
            case field::fixed:
            case field::extra_length:
            case field::header_crc: {
                const size_t want = at == field::fixed ? 10 : 2;
                // Takes only what the part still lacks: with 4 of the 10 fixed bytes held, at most
                // 6 more, so later parts' bytes stay unread.
                const size_t step = std::min(want - have, left);
                std::memcpy(small + have, next, step);
                if (at == field::extra_length) add_to_crc(next, step);
                used += step;
                have += step;
                if (have < want) return {state::needs_more, used, nullptr};
                // The next part to use `small` must start filling it from the front.
                have = 0;
                if (at == field::fixed) {
                    if (small[0] != magic[0] || small[1] != magic[1]) return corrupt("incorrect header check");
                    if (small[2] != deflate_method) return corrupt("unknown compression method");
                    flags = small[3];
                    if (flags & reserved_flags) return corrupt("unknown header flags set");
                    // Whether a CRC is kept is known only now that the flags are read, and earlier
                    // calls may have brought some of these bytes, so they are added from `small`.
                    add_to_crc(small, 10);
                } else if (at == field::extra_length) {
                    extra_left = extra_length = little_endian_16(small);
                } else if (little_endian_16(small) != (crc & 0xffff)) {
                    return corrupt("header crc mismatch");
                }
                break;
            }
            case field::extra: {
                const size_t step = std::min(extra_left, left);
                // Only the first six bytes are kept, for bgzf_member_size(); the rest are just
                // counted and added to the CRC.
                const size_t head = std::min(step, sizeof extra_head - extra_head_have);
                std::memcpy(extra_head + extra_head_have, next, head);
                extra_head_have += head;
                add_to_crc(next, step);
                used += step;
                extra_left -= step;
                if (extra_left > 0) return {state::needs_more, used, nullptr};
                break;
            }
            case field::name:
            case field::comment: {  // zero-terminated
                const auto* end = static_cast<const uint8_t*>(std::memchr(next, 0, left));
                // The closing zero belongs to the field and to the CRC: "abc" takes 4 bytes.
                const size_t step = end ? static_cast<size_t>(end - next) + 1 : left;
                add_to_crc(next, step);
                used += step;
                if (!end) return {state::needs_more, used, nullptr};
                break;
            }
            case field::done: break;
        }
        // XLEN read: its field follows, even when empty.
        at = at == field::extra_length ? field::extra : after(at);
    }
    return {state::complete, used, nullptr};
}

std::optional<uint32_t> header_parser::bgzf_member_size() const {
    // A shorter extra field would leave part of `extra_head` unset.
    if (at != field::done || !(flags & extra) || extra_length < sizeof extra_head) return std::nullopt;
    if (extra_head[0] != 'B' || extra_head[1] != 'C' || little_endian_16(extra_head + 2) != 2) return std::nullopt;
    // Widened before adding, so 0xffff gives 65536 rather than wrapping to 0.
    return uint32_t{little_endian_16(extra_head + 4)} + 1;
}

}  // namespace fast_reader::gzip
