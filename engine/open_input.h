// Opening an input file for counting, in a way a cancelled call can always get out of.
#pragma once

#include <filesystem>

#include "count_file.h"

namespace fast_reader {

// Opens `file` for reading, close-on-exec, and returns its descriptor, or -1 with errno set.
// A FIFO is waited on, as any reader of it would, until its writer writes or closes; the wait
// asks `keep_going(0)` every wait_interval_ms, and a refusal gives -1 with errno ECANCELED.
// Reads from the descriptor block as usual.
int open_input(const std::filesystem::path& file, const chunk_observer& keep_going);

}  // namespace fast_reader
