// What one worker counts with: made once by the worker, reused for every file and piece.
#pragma once

#include <cstdint>

#include "count_file.h"
#include "positioned_reader.h"

struct inflate_state;  // ISA-L's, in a build that inflates with it

namespace fast_reader {

// All a worker's memory but what zlib allocates for itself: about 1.5 MiB and two inflate states.
struct workspace {
    // By the inflate library's own file: only it knows what its state needs.
    workspace();
    ~workspace();
    workspace(const workspace&) = delete;
    workspace& operator=(const workspace&) = delete;

    static constexpr size_t input_size = inflate_span;  // to stay in L2 beside the output

    char chunk[chunk_size];                              // output, counted and never read
    uint8_t input[input_size];                           // compressed input of a whole read
    uint8_t positioned[positioned_reader::block_size];  // a piece's reader's blocks
    // Owned here, made and freed by the library's file; null with zlib, which makes its own.
    inflate_state* const inflater;
    // A copy of a piece's state, on which it tries whether it stands on a block boundary
    // without disturbing its own.
    inflate_state* const trial_inflater;
};

}  // namespace fast_reader
