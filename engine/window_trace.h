// Which output bytes of a piece begun inside a member came from the window it did not have, and
// from where in it: the piece is inflated under two made-up windows at once and the runs compared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fast_reader {

// Deflate reaches back at most this far: the window a piece begun inside a member lacks.
constexpr size_t window_size = 32768;

// The windows the two runs begin with. Byte i of the first (i = window_size - distance) is i's
// low byte; of the second, that byte XOR 0x80 | i >> 8. They differ at every position, and the
// pair gives the position back. Deflate only copies bytes, so an output byte that differs
// between the runs is a window byte, and one that is the same in both is exact.
using window_bytes = std::array<uint8_t, window_size>;
extern const window_bytes first_window;
extern const window_bytes second_window;

// One byte of output as far as it is known without the window: an exact byte (traced_exact set,
// the byte below it) or the window's byte at a position.
using traced_byte = uint16_t;
constexpr traced_byte traced_exact = 0x8000;

inline traced_byte exact_byte(uint8_t byte) { return static_cast<traced_byte>(traced_exact | byte); }

// The output of a piece's start, traced as the two runs make it.
class window_trace {
public:
    // Adds the `size` bytes the runs made next, under the first and the second window.
    void add(const uint8_t* under_first, const uint8_t* under_second, size_t size);
    // Whether the last window_size bytes hold no window byte: a run's own window is then exact,
    // and so is all it makes from there.
    bool settled() const { return bytes.size() >= window_size + window_bytes_end; }

    std::vector<traced_byte> bytes;

private:
    size_t window_bytes_end = 0;  // one past the last window byte
};

// The true bytes of `count` traced ones, given the window the trace began without.
void resolve(const traced_byte* traced, size_t count, const uint8_t* window, uint8_t* out);

}  // namespace fast_reader
