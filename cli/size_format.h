// Writing byte counts for people: exact, or in powers of 1024 as du -h does.
#pragma once

#include <cstddef>
#include <string>

namespace fna_bytes {

// Below 1024: the count itself. Otherwise K, M, G or T, rounded up, with one decimal while
// the number is below 10: 1023 -> "1023", 1025 -> "1.1K", 10239 -> "10K", 1048575 -> "1.0M".
std::string human_size(size_t bytes);

std::string format_size(size_t bytes, bool human_readable);

}  // namespace fna_bytes
