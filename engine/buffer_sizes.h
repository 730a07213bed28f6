// The sizes of a worker's buffers, written together because each is chosen against the others.
#pragma once

#include <cstddef>

namespace fast_reader {

// The output chunk: each worker owns one and reuses it for every file it counts.
constexpr size_t chunk_size = size_t{1} << 20;
// The part of the chunk that ISA-L writes into, over and over: its output, input and tables
// then stay in a core's L2 cache, which pays most when every core is busy. Counting still goes
// by whole chunks.
constexpr size_t inflate_span = size_t{256} << 10;
static_assert(chunk_size % inflate_span == 0, "a chunk is whole spans");
// A whole read's compressed input, to stay in L2 beside the output.
constexpr size_t input_size = inflate_span;
// The most a piece's reader reads at once: as much input as a whole read, and enough over it
// that a search step can overlap the next by more than the longest deflate block header.
constexpr size_t piece_read_size = inflate_span + 4096;

}  // namespace fast_reader
