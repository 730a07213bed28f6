// Where the pieces of a gzip file may begin: member headers (a BGZF header confirmed by one
// BSIZE step) or stored blocks (confirmed by the block after), else candidate deflate blocks,
// searched near each piece's nominal offset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "count_file.h"
#include "positioned_reader.h"

namespace fast_reader {

// Ordinary streams have a member header or a dynamic block every few dozen KiB, and stored data
// a stored block every 64 KiB or closer; a piece that has none of them this far from its
// nominal start is left to the one before. A header is looked for no further either.
constexpr uint64_t search_limit = uint64_t{256} << 10;

// Where a piece begins: a member's header (its first byte's bit) or a deflate block inside a
// member (its first bit).
struct piece_start {
    uint64_t bit;
    bool at_member;
};

// The starts a piece may end on, in file order: start(j) for first <= j < count, none for a
// piece that has no start; a piece that passes them all ends with the file. Start j lies at
// earliest(j) or after it, so it need not be asked for before the piece gets there.
class piece_ends {
public:
    piece_ends(size_t first, size_t count) : first(first), count(count) {}
    virtual std::optional<piece_start> start(size_t j) = 0;
    virtual uint64_t earliest(size_t j) const = 0;

    const size_t first;
    const size_t count;

protected:
    ~piece_ends() = default;
};

// The starts of one file's pieces k = 0 .. pieces - 1: the first at the file's first member,
// piece k near byte nominal[k] (nominal[pieces] is the file's size). A piece needs its own start
// and, as its possible ends, those after it: each is searched once, by whichever piece asks
// first, on any thread.
class piece_starts {
public:
    explicit piece_starts(std::vector<uint64_t> nominal)
        : nominal(std::move(nominal)), pieces(this->nominal.size() - 1), found(pieces) {}

    // Piece k's start, read through `file` when it is not known yet; none when nothing near
    // its nominal offset will do, or when the observer says to stop.
    std::optional<piece_start> of(size_t k, positioned_reader& file, const chunk_observer& observer);

    const std::vector<uint64_t> nominal;
    const size_t pieces;

private:
    // A start's bit shifted up, at_member below it, or one of the two values below; no piece
    // k > 0 can start at bit 0.
    std::vector<std::atomic<uint64_t>> found;
    static constexpr uint64_t not_searched = 0;
    static constexpr uint64_t none_found = UINT64_MAX;
};

// The starts after piece k, read through `file`: the ends piece k's reading may stand on.
class starts_after final : public piece_ends {
public:
    starts_after(piece_starts& starts, size_t k, positioned_reader& file, const chunk_observer& observer)
        : piece_ends(k + 1, starts.pieces), starts(starts), file(file), observer(observer) {}
    std::optional<piece_start> start(size_t j) override { return starts.of(j, file, observer); }
    uint64_t earliest(size_t j) const override { return starts.nominal[j] * 8; }

private:
    piece_starts& starts;
    positioned_reader& file;
    const chunk_observer& observer;
};

// Where the deflate data of the member whose header starts at `offset` begins, when a sound
// header lies there whole before `limit`; `member_size` gets its BGZF length when it has one,
// and `parsed_to` the first byte the parse did not take. A header gives no output however
// long it is: the observer is asked before each read, and none is the answer once it says to
// stop.
std::optional<uint64_t> member_data_start(positioned_reader& file, uint64_t offset, uint64_t limit,
                                          const chunk_observer& observer,
                                          std::optional<uint32_t>* member_size = nullptr,
                                          uint64_t* parsed_to = nullptr);

}  // namespace fast_reader
