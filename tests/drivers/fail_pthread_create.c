/* Preloaded (LD_PRELOAD) to make one thread start fail for real: after FAIL_PTHREAD_CREATE_AFTER
 * successful pthread_create calls the next one fails with EAGAIN, as when the process runs out of
 * threads; the ones after it succeed again. Without the variable every call goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int create_function(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static create_function* real_create;
static long fail_at = -1;
static atomic_long calls;

__attribute__((constructor)) static void set_up(void) {
    void* next = dlsym(RTLD_NEXT, "pthread_create");
    memcpy(&real_create, &next, sizeof next); /* ISO C has no cast from void* to a function */
    const char* after = getenv("FAIL_PTHREAD_CREATE_AFTER");
    if (after) fail_at = atol(after);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    if (atomic_fetch_add(&calls, 1) == fail_at) return EAGAIN;
    return real_create(thread, attributes, start, argument);
}
