// Writing byte counts for people: exact, or in powers of 1024 as du -h does.
#include "size_format.h"

namespace fna_bytes {

std::string human_size(size_t bytes) {
    constexpr char suffixes[] = "KMGT";
    constexpr size_t last = sizeof suffixes - 2;
    if (bytes < 1024) return std::to_string(bytes);

    size_t unit = 0;
    size_t divisor = 1024;
    while (unit < last && bytes / divisor >= 1024) {
        ++unit;
        divisor *= 1024;
    }
    size_t whole = bytes / divisor;
    const size_t rest = bytes % divisor;  // below 2^40, so ten times it cannot overflow
    // Rounding up, as du does: a size is never shown smaller than it is.
    if (whole < 10) {
        size_t tenths = (rest * 10 + divisor - 1) / divisor;
        if (tenths == 10) {
            ++whole;
            tenths = 0;
        }
        if (whole < 10)
            return std::to_string(whole) + '.' + std::to_string(tenths) + suffixes[unit];
    } else if (rest != 0) {
        ++whole;
        if (whole == 1024 && unit < last) return std::string("1.0") + suffixes[unit + 1];
    }
    return std::to_string(whole) + suffixes[unit];
}

std::string format_size(size_t bytes, bool human_readable) {
    return human_readable ? human_size(bytes) : std::to_string(bytes);
}

}  // namespace fna_bytes
