// Reading UTF-8 a character at a time, for the outputs that write names.
#include "utf8.h"

namespace fna_bytes {

utf8_character utf8_at(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(at);
    if (first < 0x80) return {1, first};
    // 0xc0 and 0xc1 get length 0 along with the continuation bytes 0x80 to 0xbf: they could only
    // begin overlong two-byte forms.
    const size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc2 ? 2 : 0;
    if (length == 0 || first > 0xf4 || at + length > text.size()) return {0, 0};
    // Keeps the lead byte's payload bits: for e2 82 ac the mask is 0x0f, and 2, 02 and 2c join
    // into 0x20ac.
    uint32_t code = first & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return {0, 0};
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0, 0};
    return {length, code};
}

}  // namespace fna_bytes
