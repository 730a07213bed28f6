// Counting one file, inside the engine: the counter each inflate library provides, and the
// chunk all of them count their output into.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include "buffer_sizes.h"
#include "fast_reader.h"
#include "sequence_census.h"

namespace fast_reader {

struct workspace;

// Told the size of every chunk as it is counted, and 0 when only asked whether to go on (while
// input is waited for, and before each read of input); returning false abandons the file.
using chunk_observer = std::function<bool(size_t bytes)>;
// For output that nobody follows: a sample's, a trial's. Never destroyed, as workers may still
// call it while the process's exit runs the static destructors.
inline const chunk_observer& ignore_output = *new chunk_observer([](size_t) { return true; });

// Output counted into the chunk as zlib's reader counts it, in whole chunks; the observer is
// told of each chunk as it fills. Read back only by a census, as it is written.
class chunk_tally {
public:
    chunk_tally(char* chunk, const chunk_observer& observer, sequence_census* census = nullptr)
        : chunk(chunk), observer(observer), census(census) {}

    char* space() const { return chunk + filled % inflate_span; }
    size_t room() const { return inflate_span - filled % inflate_span; }
    // Counts `bytes` more, written at space() (no more than room()); false when the observer
    // says to stop.
    bool add(size_t bytes) {
        if (census) census->feed(space(), bytes);
        return count(bytes);
    }
    // Counts `size` more that were not written out, which are at `bytes`.
    bool add_from(const void* bytes, size_t size) {
        if (census) census->feed(static_cast<const char*>(bytes), size);
        return count(size);
    }
    // Counts the chunk begun as well; false when the observer says to stop.
    bool close() {
        const size_t rest = filled;
        told += rest;
        filled = 0;
        return rest == 0 || observer(rest);
    }
    // The bytes the observer has been told of; a chunk begun is not among them.
    size_t told = 0;
    size_t filled = 0;

private:
    bool count(size_t bytes) {
        while (bytes > 0) {
            const size_t step = std::min(bytes, room());
            filled += step;
            bytes -= step;
            if (filled == chunk_size) {
                told += chunk_size;
                filled = 0;
                if (!observer(chunk_size)) return false;
            }
        }
        return true;
    }

    char* const chunk;
    const chunk_observer& observer;
    sequence_census* const census;
};

// The file counter of the inflate library the build chose: decompresses `file` and counts the
// output. Only memory exhaustion throws. Every library gives the same outcome for the same bytes.
// A census, when given, is fed the bytes counted (of a damaged file read by a pipe, which cannot
// be read again, those made before the damage).
file_outcome count_whole_file(const std::string& file, workspace& space,
                              const chunk_observer& observer, sequence_census* census = nullptr);

struct opened_input;
// As count_whole_file, of an input already opened (open_input.h).
file_outcome count_opened_input(opened_input input, workspace& space, const chunk_observer& observer,
                                sequence_census* census = nullptr);

// zlib's reading of a file, in every build: the reference that damaged files are counted by.
file_outcome zlib_count_file(const std::string& file, char* chunk,
                             const chunk_observer& observer, sequence_census* census = nullptr);

// As zlib_count_file, of an input already opened.
file_outcome zlib_count_input(opened_input input, char* chunk, const chunk_observer& observer,
                              sequence_census* census = nullptr);

// As zlib_count_file, reading an open descriptor whose reads block, from its current offset;
// takes the descriptor over and closes it.
file_outcome zlib_count_descriptor(int descriptor, char* chunk, const chunk_observer& observer,
                                   sequence_census* census = nullptr);

}  // namespace fast_reader
