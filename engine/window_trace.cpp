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

// A trace is added a block at a time, offsets within it taking x^-8j from one table.
constexpr size_t block = size_t{1} << 16;

// x^-8j for j from 0 to block. Never freed: workers may still read it while the process's exit
// runs the static destructors.
const std::vector<uint32_t>& block_offset_powers() {
    static const std::vector<uint32_t>& powers = *new std::vector<uint32_t>([] {
        std::vector<uint32_t> made(block + 1);
        made[0] = x_to_0;
        for (size_t j = 1; j <= block; ++j) {
            uint32_t power = made[j - 1];
            for (int bit = 0; bit < 8; ++bit) power = over_x(power);
            made[j] = power;
        }
        return made;
    }());
    return powers;
}

// The first offset from `at` up to `size` where the runs differ, else `size`. Most bytes are the
// same in both: they are passed over several words at a time.
size_t next_difference(const uint8_t* first, const uint8_t* second, size_t at, size_t size) {
    const auto differing_bits = [&](size_t offset) {
        uint64_t a, b;
        std::memcpy(&a, first + offset, sizeof a);
        std::memcpy(&b, second + offset, sizeof b);
        return a ^ b;
    };
    for (; at + 32 <= size; at += 32)
        if (differing_bits(at) | differing_bits(at + 8) | differing_bits(at + 16) | differing_bits(at + 24)) break;
    for (; at + 8 <= size; at += 8)
        // Little-endian: the lowest set byte is the first in memory.
        if (const uint64_t bits = differing_bits(at)) return at + static_cast<size_t>(__builtin_ctzll(bits) >> 3);
    while (at < size && first[at] == second[at]) ++at;
    return at;
}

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
    next_offset_power = x_to_0;
}

void window_trace::add(const uint8_t* under_first, const uint8_t* under_second, size_t size) {
    const std::vector<uint32_t>& powers = block_offset_powers();
    for (size_t at = 0; at < size;) {
        const size_t count = std::min(size - at, block);
        const uint8_t* first = under_first + at;
        const uint8_t* second = under_second + at;
        size_t j = next_difference(first, second, 0, count);
        if (j < count) {
            if (sums.empty()) sums.assign(window_size, 0);
            uint32_t* const sum = sums.data();
            // Offset at + j takes x^-8j times the block's x^-8at. Multiplying by a constant is
            // linear: a table for each byte of x^-8j, each entry a sum of the table's 8 bit values.
            uint32_t of_bit[32];  // bit b of the register is x^(31 - b)
            of_bit[31] = next_offset_power;
            for (int bit = 30; bit >= 0; --bit) of_bit[bit] = times_x(of_bit[bit + 1]);
            uint32_t by_byte[4][256];
            for (unsigned byte = 0; byte < 4; ++byte) {
                by_byte[byte][0] = 0;
                for (unsigned bit = 0; bit < 8; ++bit)
                    for (unsigned i = 0; i < 1u << bit; ++i)
                        by_byte[byte][i | 1u << bit] = by_byte[byte][i] ^ of_bit[8 * byte + bit];
            }
            for (; j < count; j = next_difference(first, second, j + 1, count)) {
                const unsigned differs = first[j] ^ second[j];
                const uint32_t power = powers[j];
                sum[(differs & 0x7f) << 8 | first[j]] ^= by_byte[0][power & 0xff] ^ by_byte[1][power >> 8 & 0xff] ^
                                                          by_byte[2][power >> 16 & 0xff] ^ by_byte[3][power >> 24];
                window_bytes_end = traced + at + j + 1;
            }
        }
        next_offset_power = multiply(next_offset_power, powers[count]);
        at += count;
    }
    // Only the last window_size bytes are kept, in two runs when they wrap around; exact bytes
    // alone when none of them is a window byte.
    const size_t kept_from = size - std::min(size, window_size);
    const bool all_exact = window_bytes_end <= traced + kept_from;
    for (size_t j = kept_from; j < size;) {
        const size_t slot = static_cast<size_t>((traced + j) % window_size);
        const size_t run = std::min(size - j, window_size - slot);
        traced_byte* const into = last.data() + slot;
        const uint8_t* const first = under_first + j;
        const uint8_t* const second = under_second + j;
        if (all_exact)
            for (size_t i = 0; i < run; ++i) into[i] = exact_byte(first[i]);
        else
            for (size_t i = 0; i < run; ++i) into[i] = traced_of(first[i], second[i]);
        j += run;
    }
    traced += size;
}

void window_trace::copy_last(size_t count, traced_byte* out) const {
    for (size_t i = 0; i < count; ++i) out[i] = last[static_cast<size_t>((traced - count + i) % window_size)];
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
