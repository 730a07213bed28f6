// What a build that inflates with zlib alone defines: its whole-file counter is zlib's reading,
// and its workspace holds no inflate state.
#include <zlib.h>

#include <utility>

#include "count_file.h"
#include "open_input.h"
#include "workspace.h"

namespace fast_reader {

workspace::workspace() : inflaters(nullptr) {}
workspace::~workspace() = default;

file_outcome count_whole_file(const std::string& file, workspace& space,
                              const chunk_observer& observer, sequence_census* census) {
    return zlib_count_file(file, space.chunk, observer, census);
}

file_outcome count_opened_input(opened_input input, workspace& space, const chunk_observer& observer,
                                sequence_census* census) {
    return zlib_count_input(std::move(input), space.chunk, observer, census);
}

const char* inflate_library() { return "zlib " ZLIB_VERSION; }

}  // namespace fast_reader
