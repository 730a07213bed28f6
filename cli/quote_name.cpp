// Quoting a file name for the terminal, as the GNU tools quote names in their messages.
#include "quote_name.h"

#include <cstdint>
#include <cstdio>

namespace fna_bytes {
namespace {

// The length of the printable UTF-8 character at `at`, or 0 when the byte there is a control
// character or not the start of valid UTF-8 (overlong forms and surrogates included).
size_t printable_length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(at);
    if (first < 0x80) return first >= 0x20 && first != 0x7f ? 1 : 0;
    const size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc2 ? 2 : 0;
    if (length == 0 || first > 0xf4 || at + length > text.size()) return 0;
    uint32_t code = first & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return code >= 0x80 && code < 0xa0 ? 0 : length;  // the C1 controls
}

std::string escaped(uint8_t byte) {
    switch (byte) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            return octal;
        }
    }
}

}  // namespace

std::string quote_name(const std::string& name) {
    bool plain = true;
    for (size_t at = 0, length; plain && at < name.size(); at += length)
        plain = (length = printable_length(name, at)) > 0;
    if (plain) return name;

    // Printable runs go in '...', the rest in $'...'; a shell joins the parts into the name.
    std::string quoted = "'";
    bool in_escapes = false;
    for (size_t at = 0; at < name.size();) {
        const size_t length = printable_length(name, at);
        if (length == 0) {
            if (!in_escapes) quoted += "'$'";
            in_escapes = true;
            quoted += escaped(static_cast<uint8_t>(name[at++]));
            continue;
        }
        if (in_escapes) quoted += "''";
        in_escapes = false;
        for (const size_t end = at + length; at < end; ++at)
            quoted += name[at] == '\'' ? std::string("'\\''") : std::string(1, name[at]);
    }
    quoted += '\'';
    return quoted;
}

}  // namespace fna_bytes
