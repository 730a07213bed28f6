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

const char* status_name(fast_reader::file_status status) {
    using fast_reader::file_status;
    switch (status) {
        case file_status::whole: return "whole";
        case file_status::cannot_open: return "cannot_open";
        case file_status::read_error: return "read_error";
        case file_status::truncated: return "truncated";
        case file_status::corrupt: return "corrupt";
        case file_status::cancelled: return "cancelled";
    }
    return "?";
}

void compare(const std::string& name, fast_reader::workspace& space) {
    const fast_reader::chunk_observer keep_going = [](size_t) { return true; };
    const auto zlib = fast_reader::zlib_count_file(name, space.chunk, keep_going);
    const auto isal = fast_reader::count_whole_file(name, space, keep_going);
    std::cout << zlib.bytes << ' ' << status_name(zlib.status) << ' ' << isal.bytes << ' '
              << status_name(isal.status) << ' ' << zlib.message << " | " << isal.message << '\n';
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
