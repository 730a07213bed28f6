// Counting with zlib alone: every file is read whole, and nothing is split into pieces.
#include <zlib.h>

#include "count_file.h"
#include "split_file.h"
#include "workspace.h"

namespace fast_reader {

workspace::workspace() : inflater(nullptr), trial_inflater(nullptr) {}
workspace::~workspace() = default;

file_outcome count_whole_file(const std::filesystem::path& file, workspace& space,
                              const chunk_observer& observer) {
    return zlib_count_file(file, space.chunk, observer);
}

// Pieces are counted with ISA-L's inflate; without it every file is read whole.
std::unique_ptr<split_file> split_for_workers(const std::filesystem::path&, const file_identity&, uint64_t,
                                              unsigned int, bool) {
    return nullptr;
}

const char* inflate_library() { return "zlib " ZLIB_VERSION; }

}  // namespace fast_reader
