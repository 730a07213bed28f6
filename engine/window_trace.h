// Which output bytes of a piece begun inside a member came from the window it did not have, and
// what they change in its CRC: the piece is inflated under two made-up windows at once and the
// runs compared.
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

// The CRC is linear: over output of one length, the true output's CRC is the first run's XOR the
// CRC register (no initial value, no final XOR) of their difference, which is the true window's
// byte XOR the first window's at every window byte. That register is a sum over the window
// positions p of the difference at p times S_p, where S_p sums x^-8k (mod the CRC's polynomial)
// over the output offsets k that copied p. So a piece keeps these window_size sums, however long
// its start runs inexact, in place of its traced output; none at all when it copied no window
// byte.
using sums_by_position = std::vector<uint32_t>;

// The output of a piece's start, traced as the two runs make it.
class window_trace {
public:
    // Begins a trace.
    void start();
    // Adds the `size` bytes the runs made next, under the first and the second window.
    void add(const uint8_t* under_first, const uint8_t* under_second, size_t size);
    // Whether the last window_size bytes hold no window byte: a run's own window is then exact,
    // and so is all it makes from there.
    bool settled() const { return traced >= window_size + window_bytes_end; }
    uint64_t size() const { return traced; }
    // The last `count` (at most window_size and size()) bytes traced, into out.
    void copy_last(size_t count, traced_byte* out) const;
    // The sums of all that was traced, moved out: empty when no window byte was traced, as
    // then there is nothing to correct.
    sums_by_position take_sums();

    // Where take_sums puts them; a piece's reader gives it memory earlier pieces' sums were in.
    sums_by_position sums;

private:
    void scan(const uint8_t* first, const uint8_t* second, size_t count);
    void end_block();
    void fold_block();

    uint64_t traced = 0;
    uint64_t window_bytes_end = 0;  // one past the last window byte, or a little further
    // The trace goes a block of offsets at a time: within one, offset j adds x^-8j from one
    // table into block_sums, and the block's sums join `sums` times x^-8 of the block's start
    // once at its end, so that a window byte costs no multiplication of its own.
    size_t block_at = 0;
    uint32_t block_start_power = 0;
    bool block_has_window_bytes = false;
    std::vector<uint32_t> block_sums;
    // The last window_size bytes of both runs at their offset mod window_size: the next piece's
    // window when this one ends inside or soon after its trace. Only what was traced is read
    // back, so they are never cleared.
    std::array<uint8_t, window_size> last_first;
    std::array<uint8_t, window_size> last_second;
};

// What the window bytes of the first `length` bytes of output change in their CRC made under
// first_window, now that the true window is known: XORed with that CRC, it gives the true one.
// No sums, no change.
uint32_t crc_correction(const sums_by_position& sums, uint64_t length, const window_bytes& window);

// The true bytes of `count` traced ones, given the window the trace began without.
void resolve(const traced_byte* traced, size_t count, const uint8_t* window, uint8_t* out);

}  // namespace fast_reader
