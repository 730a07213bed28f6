// What one worker counts with: made once by the worker, reused for every file and piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "buffer_sizes.h"

namespace fast_reader {

// The inflate library's own state, defined by its files; a build with zlib has none.
struct inflate_states;

// Room for the inflate library's states, which only its file knows (and checks that they fit):
// ISA-L's three take 256 KiB.
constexpr size_t inflate_states_room = size_t{264} << 10;

#ifdef FAST_READER_SEPARATE_WORKSPACE_PARTS
// The sanitizer build's parts: each in an allocation of its own, where AddressSanitizer sees a
// write past its end that inside one allocation would land, unseen, in the next part.
template <typename T, size_t size>
struct workspace_part {
    const std::unique_ptr<T[]> held{new T[size]};
    operator T*() const { return held.get(); }
};
#else
template <typename T, size_t size>
struct workspace_part {
    T held[size];
    operator T*() { return held; }
};
#endif

// All a worker's memory but what zlib allocates for itself: about 1.8 MiB, the inflate
// library's states in it.
struct workspace {
    // By the inflate library's own file: only it knows what its state needs.
    workspace();
    ~workspace();
    workspace(const workspace&) = delete;
    workspace& operator=(const workspace&) = delete;
    // A worker touches most of it as its first piece or file begins: in one huge page, where the
    // system gives them, that is one page fault in place of some four hundred, each of which
    // waits for the process's memory map while threads starting around it change that map.
    static void* operator new(size_t size);
    static void operator delete(void* memory);

    workspace_part<char, chunk_size> chunk;                // output, counted and never read
    workspace_part<uint8_t, input_size> input;             // compressed input of a whole read
    workspace_part<uint8_t, piece_read_size> positioned;  // a piece's reader's buffer
    alignas(std::max_align_t) workspace_part<unsigned char, inflate_states_room> inflaters_room;
    // Made in inflaters_room and ended by the library's file; null with zlib, which makes its own.
    inflate_states* const inflaters;
};

}  // namespace fast_reader
