// Tracing a piece's start under two made-up windows, and resolving the trace once the true window
// is known.
#include "window_trace.h"

#include <algorithm>

namespace fast_reader {
namespace {

constexpr window_bytes made_up_window(bool second) {
    window_bytes window{};
    for (size_t i = 0; i < window_size; ++i)
        window[i] = static_cast<uint8_t>((i & 0xff) ^ (second ? 0x80 | i >> 8 : 0));
    return window;
}

}  // namespace

const window_bytes first_window = made_up_window(false);
const window_bytes second_window = made_up_window(true);

void window_trace::add(const uint8_t* under_first, const uint8_t* under_second, size_t size) {
    const size_t from = bytes.size();
    bytes.resize(from + size);
    traced_byte* out = bytes.data() + from;
    // Without a branch, so that the compiler makes it a vector loop: the two kinds come mixed.
    for (size_t j = 0; j < size; ++j) {
        const unsigned first = under_first[j], differs = first ^ under_second[j];
        out[j] = static_cast<traced_byte>(first | (differs ? (differs & 0x7f) << 8 : traced_exact));
    }
    for (size_t j = size; j > 0; --j)
        if (under_first[j - 1] != under_second[j - 1]) {
            window_bytes_end = from + j;
            break;
        }
}

void resolve(const traced_byte* traced, size_t count, const uint8_t* window, uint8_t* out) {
    // One look-up a byte, window positions and exact bytes alike: the two kinds come mixed, and
    // a branch between them would be mispredicted half the time.
    uint8_t meaning[traced_exact + 256];
    std::copy(window, window + window_size, meaning);
    for (unsigned byte = 0; byte < 256; ++byte) meaning[traced_exact + byte] = static_cast<uint8_t>(byte);
    for (size_t j = 0; j < count; ++j) out[j] = meaning[traced[j]];
}

}  // namespace fast_reader
