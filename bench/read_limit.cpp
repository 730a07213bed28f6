// The benchmark's limit for data that needs no inflate: reads the files of a NUL-separated list
// in N threads with pread and takes each part's CRC-32 (ISA-L's), nothing else, and prints the
// bytes read, one file a line. Stored gzip data is bound by the same copy out of the page cache
// and the same sum over every byte.
// Usage: read-limit N LIST, or read-limit --version
#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// As much as the module reads at once; a multiple of the page, so that every read but a file's
// last starts and ends on page boundaries of both the file and the buffer.
constexpr uint64_t block_size = uint64_t{256} << 10;
// Parts are whole blocks, at most this many a part, and at least this many parts a thread, so
// that no thread waits long for the last part of another.
constexpr uint64_t most_blocks_a_part = 32;
constexpr uint64_t least_parts_a_thread = 16;

struct File {
    std::string name;
    int fd = -1;
    uint64_t size = 0;
    std::atomic<uint64_t> bytes_read{0};
};

struct Part {
    File* file;
    uint64_t start, end;
};

struct FreeAligned {
    void operator()(unsigned char* buffer) const { std::free(buffer); }
};

// Every part in one list over all files, taken in turn by whichever thread is free: the same
// order and balance that any reader of these bytes could at best have.
std::vector<Part> parts_of(std::vector<File>& files, unsigned threads) {
    uint64_t total = 0;
    for (const File& file : files) total += file.size;
    const uint64_t blocks = total / block_size / (uint64_t{threads} * least_parts_a_thread);
    const uint64_t part_size = std::clamp<uint64_t>(blocks, 1, most_blocks_a_part) * block_size;
    std::vector<Part> parts;
    for (File& file : files)
        for (uint64_t start = 0; start < file.size; start += part_size)
            parts.push_back({&file, start, std::min(file.size, start + part_size)});
    return parts;
}

// Reads parts until none is left: false when a read fails or comes short.
bool read_parts(const std::vector<Part>& parts, std::atomic<size_t>& next) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const std::unique_ptr<unsigned char, FreeAligned> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(page, block_size)));
    if (!buffer) return false;
    uint32_t crc = 0;  // never combined: only what it costs counts here
    for (size_t index; (index = next.fetch_add(1, std::memory_order_relaxed)) < parts.size();) {
        const Part& part = parts[index];
        for (uint64_t at = part.start; at < part.end;) {
            const ssize_t got = pread(part.file->fd, buffer.get(), std::min(block_size, part.end - at),
                                      static_cast<off_t>(at));
            if (got <= 0) return false;
            crc = crc32_gzip_refl(crc, buffer.get(), static_cast<uint64_t>(got));
            at += static_cast<uint64_t>(got);
        }
        part.file->bytes_read += part.end - part.start;
    }
    return true;
}

// Every file of the list is open at once: as many descriptors as the system lets this process have.
void allow_most_files() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::puts("read-limit (bench/read_limit.cpp): pread into page-aligned blocks and ISA-L's "
                  "crc32_gzip_refl, N threads over one queue of every file's parts");
        return 0;
    }
    const unsigned threads = argc == 3 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 0;
    if (threads == 0) {
        std::fputs("usage: read-limit N LIST (N >= 1 threads; LIST: NUL-separated file names)\n", stderr);
        return 2;
    }
    std::ifstream list(argv[2], std::ios::binary);
    if (!list) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name, '\0');) names.push_back(name);
    allow_most_files();
    std::vector<File> files(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        File& file = files[i];
        file.name = names[i];
        file.fd = open(file.name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (file.fd < 0 || fstat(file.fd, &status) != 0) {
            std::perror(file.name.c_str());
            return 1;
        }
        file.size = static_cast<uint64_t>(status.st_size);
    }
    const std::vector<Part> parts = parts_of(files, threads);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < threads; ++i)
        readers.emplace_back([&] {
            if (!read_parts(parts, next)) failed = true;
        });
    for (auto& reader : readers) reader.join();
    if (failed) std::fputs("read-limit: a read failed or came short\n", stderr);
    for (File& file : files) {
        close(file.fd);
        if (file.bytes_read != file.size) {
            std::fprintf(stderr, "%s: a read failed or came short\n", file.name.c_str());
            return 1;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(file.size));
    }
    return failed ? 1 : 0;
}
