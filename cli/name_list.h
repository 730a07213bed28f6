// Reading file names from a list file (--files-from).
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace fna_bytes {

// Appends the names in `list` ("-": standard input), each ended by `separator` or by the
// end of the list, to `names`; empty names are skipped. Throws std::system_error when the
// list cannot be opened or read, and std::runtime_error when a name holds a NUL byte.
void read_names(const std::string& list, char separator, std::vector<std::string>& names);

}  // namespace fna_bytes
