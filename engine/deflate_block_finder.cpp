// Finding where a dynamic-Huffman deflate block could begin, from its header alone.
#include "deflate_block_finder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace fast_reader {
namespace {

// Deflate packs bits from the least significant end of each byte.
struct bit_reader {
    const uint8_t* data;
    size_t size;
    uint64_t pos;

    // Up to 32 bits from pos; bits past the end read as 0 (callers check `overrun`).
    uint32_t peek(unsigned count) const {
        const size_t byte = static_cast<size_t>(pos >> 3);
        uint64_t window = 0;
        if (byte + 8 <= size) {
            std::memcpy(&window, data + byte, 8);
        } else if (byte < size) {
            std::memcpy(&window, data + byte, size - byte);
        }
        return static_cast<uint32_t>((window >> (pos & 7)) & ((uint64_t{1} << count) - 1));
    }
    uint32_t take(unsigned count) {
        const uint32_t bits = peek(count);
        pos += count;
        return bits;
    }
    bool overrun() const { return pos > uint64_t{size} * 8; }
};

enum class code_shape { complete, single_one_bit, empty, invalid };

// Kraft's sum of a set of code lengths, as inflate judges it.
code_shape shape_of(const uint8_t* lengths, size_t count, unsigned max_bits) {
    unsigned used[16] = {};
    for (size_t i = 0; i < count; ++i) ++used[lengths[i]];
    if (used[0] == count) return code_shape::empty;
    int64_t left = 1;
    for (unsigned bits = 1; bits <= max_bits; ++bits) {
        left = left * 2 - used[bits];
        if (left < 0) return code_shape::invalid;
    }
    if (left == 0) return code_shape::complete;
    return count - used[0] == 1 && used[1] == 1 ? code_shape::single_one_bit : code_shape::invalid;
}

constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4, 12, 3, 13, 2, 14, 1, 15};

// The rest of the header after BFINAL and BTYPE: true when it is one inflate would accept.
bool dynamic_header_is_valid(bit_reader& in) {
    const unsigned literal_codes = in.take(5) + 257;
    const unsigned distance_codes = in.take(5) + 1;
    const unsigned length_codes = in.take(4) + 4;
    if (literal_codes > 286 || distance_codes > 30) return false;

    uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < length_codes; ++i) code_lengths[code_length_order[i]] = in.take(3);
    if (shape_of(code_lengths, 19, 7) != code_shape::complete) return false;

    // A table from the next 7 bits to (symbol, length) for the code-length code.
    struct entry {
        uint8_t symbol, length;
    } table[128];
    unsigned next_code[8] = {};
    {
        unsigned used[8] = {};
        for (uint8_t length : code_lengths) ++used[length];
        used[0] = 0;
        for (unsigned bits = 1, code = 0; bits < 8; ++bits) {
            code = (code + used[bits - 1]) << 1;
            next_code[bits] = code;
        }
    }
    for (uint8_t symbol = 0; symbol < 19; ++symbol) {
        const unsigned length = code_lengths[symbol];
        if (length == 0) continue;
        unsigned code = next_code[length]++, reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit) reversed |= ((code >> bit) & 1) << (length - 1 - bit);
        for (unsigned fill = reversed; fill < 128; fill += 1u << length) table[fill] = {symbol, static_cast<uint8_t>(length)};
    }

    uint8_t lengths[286 + 30];
    const unsigned total = literal_codes + distance_codes;
    for (unsigned i = 0; i < total;) {
        const entry found = table[in.peek(7)];
        in.pos += found.length;
        unsigned repeat;
        uint8_t value = 0;
        if (found.symbol < 16) {
            lengths[i++] = found.symbol;
            continue;
        } else if (found.symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (found.symbol == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (i + repeat > total) return false;
        std::fill_n(lengths + i, repeat, value);
        i += repeat;
    }
    if (in.overrun()) return false;
    if (lengths[256] == 0 || shape_of(lengths, literal_codes, 15) != code_shape::complete)
        return false;
    return shape_of(lengths + literal_codes, distance_codes, 15) != code_shape::invalid;
}

// Bit k of the result is set when the 13 bits of `word` from bit k pass the first tests of a
// header: BFINAL 0 and BTYPE 2, HLIT and HDIST at most 29 (not both of their top four bits
// set). Every offset of a word is tested at once: most offsets fail here, and one at a time
// they cost a piece's start search a millisecond.
uint64_t passes_first_tests(uint64_t word) {
    const auto top_four_set = [word](unsigned from) {
        return word >> from & word >> (from + 1) & word >> (from + 2) & word >> (from + 3);
    };
    return ~word & ~(word >> 1) & word >> 2 & ~top_four_set(4) & ~top_four_set(9);
}

// Kraft's sum, in units of 2^-7, of the four 3-bit code lengths in an index.
const std::array<uint16_t, 4096> kraft_of_four = [] {
    constexpr uint8_t weight[8] = {0, 64, 32, 16, 8, 4, 2, 1};
    std::array<uint16_t, 4096> sums{};
    for (unsigned four = 0; four < sums.size(); ++four)
        for (unsigned shift = 0; shift < 12; shift += 3) sums[four] += weight[four >> shift & 7];
    return sums;
}();

// The words are read a whole number of bytes apart, and overlap: of each word's offsets, the
// first this many are tested, whose 13 bits it holds whole.
constexpr unsigned offsets_per_word = 48;

}  // namespace

std::optional<uint64_t> find_dynamic_block(const uint8_t* data, size_t size, uint64_t from_bit, uint64_t to_bit,
                                           unsigned& full_checks_left) {
    to_bit = std::min<uint64_t>(to_bit, uint64_t{size} * 8);
    for (uint64_t word_bit = from_bit & ~uint64_t{7}; word_bit < to_bit; word_bit += offsets_per_word) {
        uint64_t word = 0;  // bits past the end read as 0, as bit_reader's do
        const size_t byte = static_cast<size_t>(word_bit >> 3);
        std::memcpy(&word, data + byte, std::min<size_t>(8, size - byte));
        const uint64_t first = from_bit > word_bit ? from_bit - word_bit : 0;
        const uint64_t end = std::min<uint64_t>(offsets_per_word, to_bit - word_bit);
        uint64_t candidates = passes_first_tests(word) & ((uint64_t{1} << end) - 1) & ~((uint64_t{1} << first) - 1);
        for (; candidates; candidates &= candidates - 1) {
            const uint64_t bit = word_bit + static_cast<unsigned>(__builtin_ctzll(candidates));
            // Then a complete code-length code (Kraft's sum in units of 2^-7), four lengths at a time.
            const unsigned length_codes = bit_reader{data, size, bit + 13}.peek(4) + 4;
            const uint64_t lengths = (bit_reader{data, size, bit + 17}.peek(32) |
                                      uint64_t{bit_reader{data, size, bit + 49}.peek(25)} << 32) &
                                     ((uint64_t{1} << 3 * length_codes) - 1);
            unsigned kraft = 0;
            for (unsigned shift = 0; shift < 3 * length_codes; shift += 12) kraft += kraft_of_four[lengths >> shift & 0xfff];
            if (kraft != 128) continue;
            if (full_checks_left == 0) return std::nullopt;
            --full_checks_left;
            bit_reader in{data, size, bit + 3};
            if (dynamic_header_is_valid(in)) return bit;
        }
    }
    return std::nullopt;
}

}  // namespace fast_reader
