// libFuzzer harness: arbitrary bytes, as a file, through zlib's reading and the build's own
// counter of one file (ISA-L's, when the build has it); their outcomes must be the same.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "count_file.h"
#include "gzip_format.h"
#include "workspace.h"

namespace {

using namespace fast_reader;

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "count_file_fuzzer: %s\n", what);
    std::abort();
}

// zlib refuses some block headers that ISA-L decodes: codes with too few or too many lengths
// for their symbols, or more symbols than deflate has, in blocks that never need what is
// missing. No compressor writes them, and the two libraries cannot be made to agree on them
// without decoding every block header a second time.
bool header_only_zlib_refuses(const file_outcome& zlib, const file_outcome& own) {
    static const std::string refused[] = {"invalid code lengths set", "invalid bit length repeat",
                                          "invalid literal/lengths set", "invalid distances set",
                                          "too many length or distance symbols",
                                          "invalid code -- missing end-of-block"};
    return own.status == file_status::whole && zlib.status == file_status::corrupt &&
           std::find(std::begin(refused), std::end(refused), zlib.message) != std::end(refused);
}

// What is not a gzip stream from its first two bytes on is passed through.
bool passed_through(const uint8_t* data, size_t size) { return !gzip::starts_member(data, size); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One file in memory for the whole run, named so that it is opened like any other.
    static const int fd = memfd_create("input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    static const std::unique_ptr<workspace> space = std::make_unique<workspace>();
    static const chunk_observer keep_going = [](size_t) { return true; };
    check(fd >= 0 && ftruncate(fd, 0) == 0 &&
              pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
          "cannot write the input");

    const file_outcome zlib = zlib_count_file(path, space->chunk, keep_going);
    check(zlib.status != file_status::cannot_open && zlib.status != file_status::cancelled,
          "the input could not be opened or was abandoned");
    check((zlib.status == file_status::whole) == zlib.message.empty(),
          "a message without trouble, or trouble without a message");
    if (passed_through(data, size))
        check(zlib.status == file_status::not_gzip && zlib.bytes == size,
              "a file that is not gzip was not counted as its own length, as not gzip");
    const file_outcome own = count_whole_file(path, *space, keep_going);
    if (header_only_zlib_refuses(zlib, own)) return 0;
    check(own.bytes == zlib.bytes, "zlib and the build's counter count differently");
    check(own.status == zlib.status, "zlib and the build's counter see different trouble");
    return 0;
}
