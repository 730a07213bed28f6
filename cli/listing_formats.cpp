// The per-file listings for programs: tab-separated values and JSON Lines.
#include "listing_formats.h"

#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace fna_bytes {

// Turns one file's outcome into a line for another program, as tab-separated fields or as a JSON
// object. Both row builders pass the free text, the name and the message, through an escaper, and
// put the byte count and status name in as they are. No state is kept between calls, and rows end
// without a newline.
std::string tsv_field(const std::string& text) {
    std::string field;
    field.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\t': field += "\\t"; break;
            case '\n': field += "\\n"; break;
            case '\r': field += "\\r"; break;  // a line end to many readers, Python's csv too
            case '\\': field += "\\\\"; break;
            default: field += c;
        }
    }
    return field;
}

namespace {

// Four hex digits reach U+FFFF, enough for the control characters and lone surrogates passed here;
// with the backslash, the u and the ending NUL that takes 7 of the 8 bytes.
std::string json_escape(uint32_t code_point) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code_point));
    return escaped;
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_at(text, at).length;
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (length == 0) {
            quoted += json_escape(0xDC00 + c);  // as the surrogateescape error handler does
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c < 0x20) {
            quoted += json_escape(c);
        } else {
            quoted.append(text, at, length);
        }
        at += length;
    }
    return quoted + '"';
}

const char* const tsv_header = "path\tbytes\tstatus\tmessage";

std::string tsv_row(const std::string& name, const fast_reader::file_outcome& outcome) {
    return tsv_field(name) + '\t' + std::to_string(outcome.bytes) + '\t' +
           fast_reader::status_name(outcome.status) + '\t' + tsv_field(outcome.message);
}

std::string json_row(const std::string& name, const fast_reader::file_outcome& outcome) {
    return "{\"path\": " + json_string(name) + ", \"bytes\": " + std::to_string(outcome.bytes) +
           ", \"status\": \"" + fast_reader::status_name(outcome.status) +
           "\", \"message\": " + json_string(outcome.message) + "}";
}

std::string json_total(size_t total) { return "{\"total\": " + std::to_string(total) + "}"; }

}  // namespace fna_bytes
