// The benchmark's limit for data that needs no inflate: reads each file of a NUL-separated list
// in N threads with pread and takes each part's CRC-32 (ISA-L's), nothing else, and prints the
// bytes read, one file a line. Stored gzip data is bound by the same copy out of the page cache
// and the same sum over every byte.
// Usage: read-limit N LIST, or read-limit --version
#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// As much as the module reads at once.
constexpr size_t block_size = size_t{256} << 10;

// Part `part` of `parts` of the file's `size` bytes: false when a read fails or comes short.
bool read_part(int fd, uint64_t size, unsigned part, unsigned parts, uint32_t& crc) {
    std::vector<unsigned char> block(block_size);
    const uint64_t end = size * (part + 1) / parts;
    for (uint64_t at = size * part / parts; at < end;) {
        const ssize_t got = pread(fd, block.data(), std::min<uint64_t>(block.size(), end - at), at);
        if (got <= 0) return false;
        crc = crc32_gzip_refl(crc, block.data(), static_cast<uint64_t>(got));
        at += static_cast<uint64_t>(got);
    }
    return true;
}

bool read_file(const std::string& name, unsigned threads) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        perror(name.c_str());
        return false;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    std::vector<uint32_t> crcs(threads);  // never combined: only what they cost counts here
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (unsigned part = 0; part < threads; ++part)
        readers.emplace_back([&, part] {
            if (!read_part(fd, size, part, threads, crcs[part])) failed = true;
        });
    for (auto& reader : readers) reader.join();
    close(fd);
    if (failed) {
        std::fprintf(stderr, "%s: a read failed or came short\n", name.c_str());
        return false;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(size));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::puts("read-limit (bench/read_limit.cpp): pread and ISA-L's crc32_gzip_refl, N threads a file");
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
    for (std::string name; std::getline(list, name, '\0');)
        if (!read_file(name, threads)) return 1;
    return 0;
}
