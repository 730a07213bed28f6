// Finding where a dynamic-Huffman deflate block could begin, from its header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fast_reader {

// The first bit offset in [from_bit, to_bit) where a non-final dynamic-Huffman block header
// passes every check of its own (sizes in range, complete codes, decodable code lengths,
// end-of-block present), if any. A hit is a candidate: only decoding up to it proves it.
// Each offset that passes the cheap tests costs one of `full_checks_left`, so that data crafted
// to pass them everywhere cannot make the search slow; none is found once they are spent.
std::optional<uint64_t> find_dynamic_block(const uint8_t* data, size_t size, uint64_t from_bit, uint64_t to_bit,
                                           unsigned& full_checks_left);

}  // namespace fast_reader
