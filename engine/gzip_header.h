// Reading a gzip member header that lies whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fast_reader {

// The length of the gzip member header at `data`, or 0 when the bytes there are not a whole
// header that inflate would accept (magic, deflate method, no reserved flags, a matching
// header CRC when there is one).
size_t gzip_header_size(const uint8_t* data, size_t available);

}  // namespace fast_reader
