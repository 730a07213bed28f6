// The progress line on standard error: redrawn in place while the files are counted.
#pragma once

#include <chrono>
#include <cstddef>

#include "fast_reader.h"

namespace fna_bytes {

class progress_line {
public:
    using clock = std::chrono::steady_clock;

    // Nothing is drawn until `delay` has passed, so quick runs leave no trace.
    progress_line(size_t files_total, clock::duration delay);
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    ~progress_line() { clear(); }

    void update(const fast_reader::progress& now);
    // Erases the line, if one was drawn.
    void clear();

private:
    const size_t files_total;
    const clock::time_point start;
    const clock::duration delay;
    bool drawn = false;
};

}  // namespace fna_bytes
