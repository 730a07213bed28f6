// Reading a gzip member header that lies whole in memory.
#include "gzip_header.h"

#include <cstring>
#include <initializer_list>

#include <zlib.h>

namespace fast_reader {

// One pass measures the header: `size` starts at the ten fixed bytes and moves past each optional
// part the flags announce, in stored order. A part cut short gives 0.
size_t gzip_header_size(const uint8_t* data, size_t available) {
    enum : uint8_t { header_crc = 2, extra = 4, name = 8, comment = 16, reserved = 0xe0 };
    if (available < 10 || data[0] != 0x1f || data[1] != 0x8b || data[2] != 8) return 0;
    const uint8_t flags = data[3];
    if (flags & reserved) return 0;
    size_t size = 10;
    if (flags & extra) {
        if (available < size + 2) return 0;
        // This may put `size` beyond `available`; the checks below catch that before anything is
        // read there, and the final return does when no part follows.
        size += 2 + (data[size] | size_t{data[size + 1]} << 8);
    }
    for (const uint8_t field : {name, comment}) {
        if (!(flags & field)) continue;
        if (size >= available) return 0;
        const void* end = std::memchr(data + size, 0, available - size);
        if (!end) return 0;
        size = static_cast<size_t>(static_cast<const uint8_t*>(end) - data) + 1;
    }
    if (flags & header_crc) {
        if (available < size + 2) return 0;
        const unsigned expected = data[size] | unsigned{data[size + 1]} << 8;
        // The CRC covers all bytes before its own two, and only its low 16 bits are stored.
        if ((crc32(0, data, static_cast<uInt>(size)) & 0xffff) != expected) return 0;
        size += 2;
    }
    return size <= available ? size : 0;
}

}  // namespace fast_reader
