// Quoting a file name for the terminal, as the GNU tools quote names in their messages.
#include "quote_name.h"

#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace fna_bytes {
namespace {

// The length of the printable UTF-8 character at `at`, or 0 when the byte there is a control
// character or not the start of well-formed UTF-8.
size_t printable_length(const std::string& text, size_t at) {
    const utf8_character character = utf8_at(text, at);
    const uint32_t code = character.code_point;
    const bool control = code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0);  // C0, DEL, C1
    return control ? 0 : character.length;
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
