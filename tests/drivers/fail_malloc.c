/* Preloaded (LD_PRELOAD) to make memory run out for real where one allocation is made: every
 * malloc of exactly FAIL_MALLOC_SIZE bytes fails with ENOMEM, as when the address space is
 * exhausted; all others go through. zlib's reading asks for its 128 KiB input buffer so, which
 * nothing else in the command or the module asks for. Without the variable nothing fails. */
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);

static size_t fail_size;

__attribute__((constructor)) static void set_up(void) {
    const char* size = getenv("FAIL_MALLOC_SIZE");
    if (size) fail_size = strtoul(size, NULL, 10);
}

void* malloc(size_t size) {
    if (fail_size != 0 && size == fail_size) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
