// Counting one large gzip file in pieces, each on whichever worker takes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "deflate_piece.h"
#include "fast_reader.h"

namespace fast_reader {

struct counted_piece {
    uint64_t start_bit = 0;  // no_block when no candidate was found near the nominal start
    uint64_t end_bit = 0;    // the next piece's start, or stream_end
    piece_count count;
    std::exception_ptr error;
};

// A file being counted in pieces: the nominal start of piece k is byte k * piece_size (the
// first begins with the file's first block), moved forward to the first candidate block start.
struct split_file {
    split_file(const std::filesystem::path& path, uint64_t size, uint64_t piece_size)
        : path(path), pieces((size + piece_size - 1) / piece_size), piece_size(piece_size),
          results(pieces), candidates(new std::atomic<uint64_t>[pieces]()), pieces_left(pieces) {}

    const std::filesystem::path& path;
    const size_t pieces;
    const uint64_t piece_size;
    std::vector<counted_piece> results;
    // Piece k's candidate start once a worker has searched for it (0: not yet). Piece k - 1
    // needs it as its end, so whichever of the two gets there first saves the other the search.
    std::unique_ptr<std::atomic<uint64_t>[]> candidates;
    std::atomic<size_t> pieces_left;
};

// Whether a file of this size is worth counting in pieces, and of what size, when `total`
// compressed bytes are shared by `workers` (0: not worth it).
uint64_t piece_size_for(uint64_t size, uint64_t total, unsigned int workers);

// Counts piece k. The worker that counts the file's last outstanding piece gets true back and
// then calls finish_split_file.
bool count_split_piece(split_file& file, size_t k, char* chunk,
                       const std::function<bool(size_t)>& keep_going);

// Puts the pieces together, checking every member's size against its trailer, or counts the
// file whole when anything about it is unusual. Rethrows the first piece's exception.
file_outcome finish_split_file(split_file& file, char* chunk,
                               const std::function<bool(size_t)>& keep_going);

}  // namespace fast_reader
