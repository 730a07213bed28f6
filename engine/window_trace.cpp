// Tracing a piece's start under two made-up windows, and resolving the trace once the true window
// is known.
#include "window_trace.h"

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
    for (size_t j = 0; j < size; ++j) {
        const uint8_t first = under_first[j], differs = first ^ under_second[j];
        if (differs == 0) {
            out[j] = exact_byte(first);
        } else {
            out[j] = static_cast<traced_byte>((differs & 0x7f) << 8 | first);
            window_bytes_end = from + j + 1;
        }
    }
}

void resolve(const traced_byte* traced, size_t count, const uint8_t* window, uint8_t* out) {
    for (size_t j = 0; j < count; ++j)
        out[j] = traced[j] & traced_exact ? static_cast<uint8_t>(traced[j]) : window[traced[j]];
}

}  // namespace fast_reader
