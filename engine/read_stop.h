// Why a read stopped: the one answer every reader in the engine gives, and the file's outcome.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "fast_reader.h"

namespace fast_reader {

enum class stop {
    whole,        // what was asked for was read to its end
    member_end,   // a member's deflate data ended; its trailer comes next
    needs_input,  // every byte fed was used
    cannot_open,
    cut_short,    // the input ended inside the gzip data
    unreadable,   // reading the input failed
    corrupt,      // the data is refused
    cancelled,
    not_gzip,     // the input does not start like gzip and was passed through
};

// The outcome of a file whose reading stopped so, with `reason` in words (the usual words for
// a cut or cancelled read when it is empty). A read that stops for more input it never gets
// was cut short.
inline file_outcome outcome_of(size_t bytes, stop why, std::string reason = {}) {
    switch (why) {
        case stop::whole: return {bytes, file_status::whole, {}};
        case stop::cannot_open: return {bytes, file_status::cannot_open, std::move(reason)};
        case stop::unreadable: return {bytes, file_status::read_error, std::move(reason)};
        case stop::corrupt: return {bytes, file_status::corrupt, std::move(reason)};
        case stop::cancelled: return {bytes, file_status::cancelled, "cancelled"};
        case stop::not_gzip: return {bytes, file_status::not_gzip, "not in gzip format"};
        case stop::member_end:
        case stop::needs_input:
        case stop::cut_short: break;
    }
    return {bytes, file_status::truncated, reason.empty() ? "unexpected end of file" : std::move(reason)};
}

}  // namespace fast_reader
