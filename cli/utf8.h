// Reading UTF-8 a character at a time, for the outputs that write names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fna_bytes {

struct utf8_character {
    size_t length;  // 1 to 4 bytes; 0 when no well-formed character begins there
    uint32_t code_point;
};

// The character that begins at text[at] when it is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
utf8_character utf8_at(const std::string& text, size_t at);

}  // namespace fna_bytes
