// Reading file names from a list file (--files-from).
#include "name_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "quote_name.h"

namespace fna_bytes {
namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct line_buffer {
    char* data = nullptr;
    size_t capacity = 0;
    ~line_buffer() { std::free(data); }
};

std::system_error io_error(const std::string& list) {
    return std::system_error(errno, std::generic_category(), quote_name(list));
}

}  // namespace

void read_names(const std::string& list, char separator, std::vector<std::string>& names) {
    std::unique_ptr<std::FILE, file_closer> opened;
    std::FILE* in = stdin;
    if (list != "-") {
        opened.reset(std::fopen(list.c_str(), "r"));
        if (!opened) throw io_error(list);
        in = opened.get();
    }
    // getdelim keeps NUL bytes and grows the buffer as the names need. The system would see
    // a name with a NUL byte cut short at it, and count another file under this name.
    line_buffer line;
    size_t number = 0;
    for (ssize_t length; (length = getdelim(&line.data, &line.capacity, separator, in)) != -1;) {
        ++number;
        if (length > 0 && line.data[length - 1] == separator) --length;
        if (std::memchr(line.data, '\0', static_cast<size_t>(length)))
            throw std::runtime_error(quote_name(list) + ":" + std::to_string(number) +
                                     ": a file name cannot contain a NUL byte "
                                     "(NUL-ended names need -0)");
        if (length > 0) names.emplace_back(line.data, static_cast<size_t>(length));
    }
    if (std::ferror(in)) throw io_error(list);
}

}  // namespace fna_bytes
