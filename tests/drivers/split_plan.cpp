// Shows how the engine counts one file on `workers` workers: read whole, or in pieces, and
// then whether the pieces' counts were used or the file was read again.
//
// Usage: split_plan FILE WORKERS [fifo]
// Output: "whole", or "pieces N told T counted C STATUS": T is every byte the observer was
// told of, which exceeds C when the file was read again after its pieces. With `fifo`, the
// file is replaced by a FIFO after it was sized up, and the call is cancelled once it waits.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "split_file.h"
#include "workspace.h"

using namespace fast_reader;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    alarm(60);  // a piece that blocks fails the run instead of holding it
    const std::string path = argv[1];
    const bool fifo = argc > 3 && std::string(argv[3]) == "fifo";
    struct stat info;
    if (stat(argv[1], &info) != 0) return 2;
    const file_identity sized{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                              static_cast<uint64_t>(info.st_size)};
    const auto space = std::make_unique<workspace>();
    const auto split =
        split_for_workers(path, sized, sized.size, static_cast<unsigned>(std::stoul(argv[2])), *space);
    if (!split) {
        std::puts("whole");
        return 0;
    }
    if (fifo) {
        const std::string swapped = path + ".fifo";
        if (mkfifo(swapped.c_str(), 0600) != 0 || rename(swapped.c_str(), argv[1]) != 0) return 2;
    }
    size_t told = 0;
    // A FIFO without a writer is waited on with observer(0): cancel there.
    const chunk_observer observer = [&](size_t bytes) {
        told += bytes;
        return !(fifo && bytes == 0);
    };
    file_outcome outcome;
    for (size_t k = 0; k < split->pieces; ++k)
        if (split->count_piece(k, *space, observer, descriptor())) outcome = split->finish(*space, observer);
    std::printf("pieces %zu told %zu counted %zu %s\n", split->pieces, told, outcome.bytes,
                status_name(outcome.status));
}
