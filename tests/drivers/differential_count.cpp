// Counts every named file with zlib's reading and the build's own counter (ISA-L's, in the
// builds that have it) and prints both outcomes, one line a file.
//
// Usage: differential_count [FILE...]   (no FILE: one name a line on standard input)
// Output: zlib_bytes zlib_status isal_bytes isal_status zlib_message | isal_message
#include <iostream>
#include <memory>
#include <string>

#include "count_file.h"
#include "workspace.h"

namespace {

void compare(const std::string& name, fast_reader::workspace& space) {
    const fast_reader::chunk_observer keep_going = [](size_t) { return true; };
    const auto zlib = fast_reader::zlib_count_file(name, space.chunk, keep_going);
    const auto isal = fast_reader::count_whole_file(name, space, keep_going);
    std::cout << zlib.bytes << ' ' << fast_reader::status_name(zlib.status) << ' ' << isal.bytes << ' '
              << fast_reader::status_name(isal.status) << ' ' << zlib.message << " | " << isal.message << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const auto space = std::make_unique<fast_reader::workspace>();
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) compare(argv[i], *space);
    } else {
        for (std::string name; std::getline(std::cin, name);) compare(name, *space);
    }
    std::cerr << "inflate library: " << fast_reader::inflate_library() << '\n';
}
