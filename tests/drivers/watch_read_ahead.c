/* Preloaded (LD_PRELOAD) to watch the read-ahead: adds up the bytes posix_fadvise is asked to
 * read ahead (POSIX_FADV_WILLNEED) and the bytes read and pread return, and writes both sums
 * to the file ADVISED_BYTES_TO at exit, "advised read"; when
 * SWAP_FILE and SWAP_WITH are set, renames SWAP_WITH over SWAP_FILE right after the first stat
 * of SWAP_FILE, as another process may put a FIFO in a file's place once the plan has sized it.
 * Programs built for a glibc before 2.33 (the wheels') call stat as __xstat. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int stat_function(const char*, struct stat*);
typedef int xstat_function(int, const char*, struct stat*);
typedef ssize_t read_function(int, void*, size_t);
typedef ssize_t pread_function(int, void*, size_t, off_t);

static stat_function* real_stat;
static xstat_function* real_xstat;
static read_function* real_read;
static pread_function* real_pread;
static const char* advised_to;
static const char* swap_file;
static const char* swap_with;
static atomic_llong advised;
static atomic_llong read_bytes;
static atomic_int swapped;

__attribute__((constructor)) static void set_up(void) {
    void* next = dlsym(RTLD_NEXT, "stat");
    memcpy(&real_stat, &next, sizeof next); /* ISO C has no cast from void* to a function */
    next = dlvsym(RTLD_NEXT, "__xstat", "GLIBC_2.2.5");
    memcpy(&real_xstat, &next, sizeof next);
    next = dlsym(RTLD_NEXT, "read");
    memcpy(&real_read, &next, sizeof next);
    next = dlsym(RTLD_NEXT, "pread");
    memcpy(&real_pread, &next, sizeof next);
    advised_to = getenv("ADVISED_BYTES_TO");
    swap_file = getenv("SWAP_FILE");
    swap_with = getenv("SWAP_WITH");
}

__attribute__((destructor)) static void write_advised(void) {
    if (!advised_to) return;
    FILE* out = fopen(advised_to, "w");
    if (!out) abort();
    fprintf(out, "%lld %lld\n", atomic_load(&advised), atomic_load(&read_bytes));
    fclose(out);
}

int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
    (void)fd;
    (void)offset;
    if (advice == POSIX_FADV_WILLNEED) atomic_fetch_add(&advised, (long long)length);
    return 0;
}

int posix_fadvise64(int fd, off_t offset, off_t length, int advice) {
    return posix_fadvise(fd, offset, length, advice);
}

static ssize_t counted(ssize_t got) {
    if (got > 0) atomic_fetch_add(&read_bytes, (long long)got);
    return got;
}

ssize_t read(int fd, void* buffer, size_t size) { return counted(real_read(fd, buffer, size)); }

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    return counted(real_pread(fd, buffer, size, offset));
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) { return pread(fd, buffer, size, offset); }

static void swap_once_stat_of(const char* path) {
    if (swap_file && swap_with && strcmp(path, swap_file) == 0 && !atomic_exchange(&swapped, 1) &&
        rename(swap_with, swap_file) != 0)
        abort();
}

int stat(const char* path, struct stat* info) {
    const int result = real_stat(path, info);
    swap_once_stat_of(path);
    return result;
}

int __xstat(int version, const char* path, struct stat* info) {
    const int result = real_xstat(version, path, info);
    swap_once_stat_of(path);
    return result;
}
