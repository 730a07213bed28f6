// Tracing a piece's start under two made-up windows into its window sums, and the CRC correction
// and the traced bytes resolved once the true window is known.
#include "window_trace.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace fast_reader {
namespace {

constexpr window_bytes made_up_window(bool second) {
    window_bytes window{};
    for (size_t i = 0; i < window_size; ++i)
        window[i] = static_cast<uint8_t>((i & 0xff) ^ (second ? 0x80 | i >> 8 : 0));
    return window;
}

// Polynomials modulo the CRC's, as its register holds them: bit 31 is x^0, bit 0 is x^31.
constexpr uint32_t x_to_0 = 0x80000000;
constexpr uint32_t x_to_32 = 0xedb88320;  // the polynomial's lower terms

uint32_t times_x(uint32_t a) { return a >> 1 ^ (a & 1 ? x_to_32 : 0); }
// The polynomial has a constant term, so x has an inverse: this undoes times_x.
uint32_t over_x(uint32_t a) { return a >> 31 ? (a ^ x_to_32) << 1 | 1 : a << 1; }

uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t term = x_to_0; term; term >>= 1) {
        if (a & term) product ^= b;
        b = times_x(b);
    }
    return product;
}

// The offsets of a trace block. Large, so that the block's sums join the trace's rarely; the
// table of its powers, read in order, streams from memory well.
constexpr size_t block = size_t{1} << 18;

// x^-8j for j from 0 to block. Made by the first piece that traces while the others wait, so
// quickly: dividing by x^8 shifts 8 bits up and adds what the 8 bits shifted out stand for, from a
// table. Never freed: workers may still read it while the process's exit runs the static
// destructors.
const std::vector<uint32_t>& block_offset_powers() {
    static const std::vector<uint32_t>& powers = *new std::vector<uint32_t>([] {
        uint32_t over_x8_of_top[256];
        for (uint32_t top = 0; top < 256; ++top) {
            uint32_t power = top << 24;
            for (int bit = 0; bit < 8; ++bit) power = over_x(power);
            over_x8_of_top[top] = power;
        }
        std::vector<uint32_t> made(block + 1);
        made[0] = x_to_0;
        for (size_t j = 1; j <= block; ++j) made[j] = made[j - 1] << 8 ^ over_x8_of_top[made[j - 1] >> 24];
        return made;
    }());
    return powers;
}


uint64_t word_at(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// A group of bytes is looked at as a whole first: mostly it holds no window byte (the runs agree)
// or, in long copies of one byte, 32 times the same one.
constexpr size_t group = 32;

// Which of a group's bytes differ between the runs: none, all, or some.
enum class differing { none, all, some };

differing differing_bytes(const uint8_t* first, const uint8_t* second) {
    constexpr uint64_t low_bits = 0x0101010101010101, high_bits = 0x8080808080808080;
    uint64_t any = 0, with_equal_byte = 0;
    for (size_t i = 0; i < group; i += 8) {
        const uint64_t bits = word_at(first + i) ^ word_at(second + i);
        any |= bits;
        with_equal_byte |= (bits - low_bits) & ~bits & high_bits;  // set where a byte is zero
    }
    return !any ? differing::none : with_equal_byte ? differing::some : differing::all;
}

bool one_byte_throughout(const uint8_t* bytes) {
    const uint64_t repeated = uint64_t{bytes[0]} * 0x0101010101010101;
    uint64_t other = 0;
    for (size_t i = 0; i < group; i += 8) other |= word_at(bytes + i) ^ repeated;
    return other == 0;
}

// The window position a differing pair of bytes names (see the made-up windows).
inline size_t position_of(uint8_t first, uint8_t second) { return static_cast<size_t>((first ^ second) & 0x7f) << 8 | first; }

inline traced_byte traced_of(uint8_t first, uint8_t second) {
    const unsigned differs = first ^ second;
    return static_cast<traced_byte>(first | (differs ? (differs & 0x7f) << 8 : traced_exact));
}

}  // namespace

const window_bytes first_window = made_up_window(false);
const window_bytes second_window = made_up_window(true);

void window_trace::start() {
    sums.clear();  // zeroed when the first window byte comes, which in stored data never does
    traced = window_bytes_end = 0;
    block_at = 0;
    block_start_power = x_to_0;
    block_has_window_bytes = false;
}

void window_trace::add(const uint8_t* under_first, const uint8_t* under_second, size_t size) {
    for (size_t at = 0; at < size;) {
        const size_t count = std::min(size - at, block - block_at);
        scan(under_first + at, under_second + at, count);
        at += count;
        traced += count;
        block_at += count;
        if (block_at == block) end_block();
    }
    // Only the last window_size bytes are kept, in two runs when they wrap around.
    for (size_t j = size - std::min(size, window_size); j < size;) {
        const size_t slot = static_cast<size_t>((traced - size + j) % window_size);
        const size_t run = std::min(size - j, window_size - slot);
        std::memcpy(last_first.data() + slot, under_first + j, run);
        std::memcpy(last_second.data() + slot, under_second + j, run);
        j += run;
    }
}

// Adds `count` bytes at the block's offset block_at (none past its end) to its sums.
void window_trace::scan(const uint8_t* first, const uint8_t* second, size_t count) {
    const uint32_t* const powers = block_offset_powers().data() + block_at;
    size_t j = 0;
    for (; j + group <= count; j += group) {
        const differing bytes = differing_bytes(first + j, second + j);
        if (bytes == differing::none) continue;
        if (block_sums.empty()) block_sums.assign(window_size + group, 0);
        uint32_t* const sum = block_sums.data();
        if (bytes == differing::all && one_byte_throughout(first + j) && one_byte_throughout(second + j)) {
            uint32_t group_power = 0;
            for (size_t i = 0; i < group; ++i) group_power ^= powers[j + i];
            sum[position_of(first[j], second[j])] ^= group_power;
        } else {
            // The slots first, many at a time; exact bytes go to unread ones, as a branch between
            // them and window bytes, which come mixed, would be mispredicted.
            uint16_t slots[group];
            for (size_t i = 0; i < group; ++i) {
                const uint8_t a = first[j + i], b = second[j + i];
                slots[i] = static_cast<uint16_t>(a != b ? position_of(a, b) : window_size + i);
            }
            for (size_t i = 0; i < group; ++i) sum[slots[i]] ^= powers[j + i];
        }
        block_has_window_bytes = true;
        window_bytes_end = traced + j + group;  // the group's end: a settling a little later is still exact
    }
    for (; j < count; ++j)
        if (first[j] != second[j]) {
            if (block_sums.empty()) block_sums.assign(window_size + group, 0);
            block_sums[position_of(first[j], second[j])] ^= powers[j];
            block_has_window_bytes = true;
            window_bytes_end = traced + j + 1;
        }
}

void window_trace::end_block() {
    fold_block();
    block_start_power = multiply(block_start_power, block_offset_powers()[block]);
    block_at = 0;
}

// The block's sums join the trace's, times x^-8 of the block's start.
void window_trace::fold_block() {
    if (!block_has_window_bytes) return;
    block_has_window_bytes = false;
    if (sums.empty()) sums.assign(window_size, 0);
    // Multiplying by a constant is linear: a table for each byte of a sum, each entry a sum of
    // the table's 8 bit values.
    uint32_t of_bit[32];  // bit b of the register is x^(31 - b)
    of_bit[31] = block_start_power;
    for (int bit = 30; bit >= 0; --bit) of_bit[bit] = times_x(of_bit[bit + 1]);
    uint32_t by_byte[4][256];
    for (unsigned byte = 0; byte < 4; ++byte) {
        by_byte[byte][0] = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            for (unsigned i = 0; i < 1u << bit; ++i) by_byte[byte][i | 1u << bit] = by_byte[byte][i] ^ of_bit[8 * byte + bit];
    }
    for (size_t p = 0; p < window_size; ++p) {
        const uint32_t in_block = block_sums[p];
        block_sums[p] = 0;
        sums[p] ^= by_byte[0][in_block & 0xff] ^ by_byte[1][in_block >> 8 & 0xff] ^ by_byte[2][in_block >> 16 & 0xff] ^
                   by_byte[3][in_block >> 24];
    }
}

sums_by_position window_trace::take_sums() {
    fold_block();
    return std::move(sums);
}

void window_trace::copy_last(size_t count, traced_byte* out) const {
    for (size_t i = 0; i < count; ++i) {
        const size_t slot = static_cast<size_t>((traced - count + i) % window_size);
        out[i] = traced_of(last_first[slot], last_second[slot]);
    }
}

uint32_t crc_correction(const sums_by_position& sums, uint64_t length, const window_bytes& window) {
    if (sums.empty() || length == 0) return 0;
    // A byte times a sum is the sum times up to 8 powers of x: summed first, for each of the
    // byte's bits, over the positions whose difference has it, branch-free.
    uint32_t with_bit[8] = {};
    for (size_t p = 0; p < window_size; ++p) {
        const unsigned difference = window[p] ^ first_window[p];
        for (unsigned bit = 0; bit < 8; ++bit) with_bit[bit] ^= sums[p] & (0u - (difference >> bit & 1));
    }
    // A byte's bit 0 is its x^7, bit 7 its x^0.
    uint32_t total = 0;
    for (unsigned bit = 0; bit < 8; ++bit) total = times_x(total) ^ with_bit[bit];
    // The byte at offset k of `length` is the register's x^(8(length - 1 - k)) times x^32:
    // x^-8k is in the sums, the rest is the same for every byte and is 8 (length + 3) zero bits.
    return static_cast<uint32_t>(crc32_combine(total, 0, static_cast<z_off_t>(length + 3)));
}

void resolve(const traced_byte* traced, size_t count, const uint8_t* window, uint8_t* out) {
    // Exact bytes alone, as a piece that settled long before its end leaves them, need no table.
    unsigned every = traced_exact;
    for (size_t j = 0; j < count; ++j) every &= traced[j];
    if (every) {
        for (size_t j = 0; j < count; ++j) out[j] = static_cast<uint8_t>(traced[j]);
        return;
    }
    // One look-up a byte, window positions and exact bytes alike: the two kinds come mixed, and
    // a branch between them would be mispredicted half the time.
    uint8_t meaning[traced_exact + 256];
    std::copy(window, window + window_size, meaning);
    for (unsigned byte = 0; byte < 256; ++byte) meaning[traced_exact + byte] = static_cast<uint8_t>(byte);
    for (size_t j = 0; j < count; ++j) out[j] = meaning[traced[j]];
}

}  // namespace fast_reader
