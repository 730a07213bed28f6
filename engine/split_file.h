// A large file counted in pieces on several workers, as the scheduler sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "count_file.h"
#include "fast_reader.h"
#include "open_input.h"
#include "positioned_reader.h"

namespace fast_reader {

// Pieces k = 0 .. pieces - 1, of the compressed bytes from nominal[k] to nominal[k + 1], counted
// in any order by any workers. Virtual so that the scheduler links in a build whose inflate
// library counts no pieces.
struct split_file {
    explicit split_file(std::vector<uint64_t> nominal) : nominal(std::move(nominal)), pieces(this->nominal.size() - 1) {}
    virtual ~split_file() = default;

    uint64_t piece_offset(size_t k) const { return nominal[k]; }
    uint64_t piece_bytes(size_t k) const { return nominal[k + 1] - nominal[k]; }

    // Whether piece k is still to be read, as far as the pieces counted so far tell: false once
    // the file's chain has passed it by.
    virtual bool still_read(size_t k) const = 0;
    // Counts piece k, reading the file through `opened_ahead` when that is open; true for the
    // worker that counted the file's last outstanding piece, which then calls finish.
    virtual bool count_piece(size_t k, workspace& space, const chunk_observer& observer,
                             descriptor opened_ahead) = 0;
    // Puts the pieces together, or counts the file whole when anything about them is unusual,
    // so a damaged file counts as a whole read counts it. Rethrows a piece's exception.
    virtual file_outcome finish(workspace& space, const chunk_observer& observer) = 0;

    const std::vector<uint64_t> nominal;
    const size_t pieces;
};

// `file`, the regular file `sized`, cut into pieces when that pays, with `workers` sharing
// `total` compressed bytes; null when it is better read whole. The first bytes are sampled with
// `space`, which is only lent.
std::unique_ptr<split_file> split_for_workers(const std::string& file, const file_identity& sized,
                                              uint64_t total, unsigned int workers, workspace& space);

}  // namespace fast_reader
