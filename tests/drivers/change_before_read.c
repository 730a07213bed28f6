/* Preloaded (LD_PRELOAD) to change a file between its reader's open and its first read, as
 * another process may: the first read of a descriptor open on CHANGE_FILE (a resolved path)
 * first writes the bytes of CHANGE_TO over it and cuts it to their length. Without the
 * variables nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t read_function(int, void*, size_t);

static read_function* real_read;
static const char* target;
static const char* replacement;
static int changed;

__attribute__((constructor)) static void set_up(void) {
    void* next = dlsym(RTLD_NEXT, "read");
    memcpy(&real_read, &next, sizeof next); /* ISO C has no cast from void* to a function */
    target = getenv("CHANGE_FILE");
    replacement = getenv("CHANGE_TO");
}

static int open_on_target(int fd) {
    char link[64], name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, name, sizeof name - 1);
    if (length < 0) return 0;
    name[length] = '\0';
    return strcmp(name, target) == 0;
}

/* stdio reads by libc's own entry, not through the read defined here. */
static void change(void) {
    FILE* from = fopen(replacement, "rb");
    FILE* to = fopen(target, "r+b");
    if (!from || !to) abort();
    char bytes[65536];
    long written = 0;
    for (size_t got; (got = fread(bytes, 1, sizeof bytes, from)) > 0; written += (long)got)
        if (fwrite(bytes, 1, got, to) != got) abort();
    if (fflush(to) != 0 || ftruncate(fileno(to), written) != 0) abort();
    fclose(from);
    fclose(to);
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (target && replacement && !__atomic_load_n(&changed, __ATOMIC_ACQUIRE) && open_on_target(fd) &&
        !__atomic_exchange_n(&changed, 1, __ATOMIC_ACQ_REL))
        change();
    return real_read(fd, buffer, size);
}
