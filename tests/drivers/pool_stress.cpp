// Drives the worker pool for a sanitizer: many files at many thread counts, cancellation by a
// throwing waiter, and, with the fail_pthread_create shim preloaded, a thread that cannot start.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "fast_reader.h"

namespace {

namespace fs = std::filesystem;
using fast_reader::file_status;

void check(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "pool_stress: %s\n", what.c_str());
    std::exit(1);
}

struct sample {
    std::vector<std::string> paths;
    size_t total = 0;
};

// 150 gzip files of 0 to 3 MiB (so some span several chunks) of bases drawn at random, so that
// the larger ones compress to more than a read and are read ahead, a missing name after every
// ten, and one truncated file, whose count is what inflate gets from its first half.
sample make_files(const fs::path& folder) {
    sample made;
    std::string text;
    for (uint32_t state = 1; text.size() < 3u << 20;) {
        state = state * 1103515245u + 12345u;
        text += "ACGT"[state >> 30];
    }
    for (size_t i = 0; i < 150; ++i) {
        const fs::path path = folder / (std::to_string(i) + ".fna.gz");
        const size_t size = i * i * 140 % text.size();
        gzFile gz = gzopen(path.c_str(), "wb1");
        check(gz && gzwrite(gz, text.data(), static_cast<unsigned>(size)) == static_cast<int>(size) &&
                  gzclose(gz) == Z_OK,
              "cannot write " + path.native());
        made.paths.push_back(path.native());
        made.total += size;
        if (i % 10 == 9) made.paths.push_back((folder / "missing").native());
    }
    const fs::path whole = folder / "120.fna.gz", truncated = folder / "truncated.fna.gz";
    fs::copy_file(whole, truncated);
    fs::resize_file(truncated, fs::file_size(whole) / 2);
    made.paths.push_back(truncated.native());
    return made;
}

void counts_agree_at_every_thread_count(const sample& files) {
    const size_t truncated_count = fast_reader::count_files({files.paths.back()}, 1)[0].bytes;
    for (unsigned int threads : {1u, 2u, 3u, 8u, 0u, 64u}) {
        size_t seen = 0;
        const auto outcomes = fast_reader::count_files(files.paths, threads, [&](const auto& now) {
            check(now.bytes_done >= seen, "progress went back");
            seen = now.bytes_done;
        });
        size_t total = 0;
        for (const auto& outcome : outcomes) total += outcome.bytes;
        check(total == files.total + truncated_count, "wrong total at " + std::to_string(threads));
        check(outcomes.back().status == file_status::truncated, "truncated file read whole");
        check(outcomes[10].status == file_status::cannot_open, "missing file opened");
    }
}

struct interrupted : std::runtime_error {
    interrupted() : std::runtime_error("interrupted") {}
};

void a_throwing_waiter_cancels(const sample& files) {
    // /dev/zero is passed through for ever, so only the cancellation can end these calls.
    std::vector<std::string> endless(files.paths.begin(), files.paths.begin() + 20);
    endless.insert(endless.end(), 40, "/dev/zero");
    for (unsigned int threads : {1u, 4u, 16u}) {
        int looks = 0;
        try {
            fast_reader::uncompressed_bytes(endless, threads, [&](const auto&) {
                if (++looks == 3) throw interrupted();
            });
            check(false, "an endless call returned");
        } catch (const interrupted&) {
        }
    }
}

void a_thread_that_cannot_start_throws(const sample& files) {
    try {
        fast_reader::uncompressed_bytes(files.paths, 8);
        check(false, "all threads started although the shim is preloaded");
    } catch (const std::system_error& error) {
        check(error.code() == std::errc::resource_unavailable_try_again, error.what());
    }
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("pool_stress." + std::to_string(getpid()));
    fs::create_directory(folder);
    const sample files = make_files(folder);
    // The shim fails one pthread_create early on, so this goes first.
    if (std::getenv("FAIL_PTHREAD_CREATE_AFTER")) a_thread_that_cannot_start_throws(files);
    counts_agree_at_every_thread_count(files);
    a_throwing_waiter_cancels(files);
    fs::remove_all(folder);
    std::puts("pool_stress: all passed");
}
