// The plan of a build that counts no pieces: pieces are read with ISA-L's inflate, so without
// it every file is read whole.
#include "split_file.h"

namespace fast_reader {

std::unique_ptr<split_file> split_for_workers(const std::string&, const file_identity&, uint64_t,
                                              unsigned int, workspace&) {
    return nullptr;
}

}  // namespace fast_reader
