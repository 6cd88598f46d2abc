/*
 * Counts lock, condition-wait and file-open calls per thread and remembers the name of the latest
 * one. Each replacement calls note() first and then forwards, so a call that fails or is still
 * waiting is already counted. The vnxtest functions at the end switch the flag and read the same
 * thread-local state, so a test must switch and read on the thread it measures. The undef has to
 * precede the first system header, since glibc's fortified headers bring their own inline versions
 * of the open functions.
 */
#undef _FORTIFY_SOURCE
// The tests binary's own definitions of the locking and file-opening C functions. Each counts
// the call when the calling thread has counting on, then forwards to the C library's function
// (bound by symbol version, so the forward never lands back here).
#include "BlockingCallCounter.h"

#include <cstdarg>
#include <cstdio>

#if defined (__GLIBC__) && defined (__x86_64__)
 #include <fcntl.h>
 #include <pthread.h>
#endif

namespace
{
thread_local bool counting = false;
thread_local int64_t counted = 0;
// Holds a pointer without copying; the callers of note() pass string literals, which outlive any
// thread.
thread_local const char* lastCall = "";

[[maybe_unused]] inline void note (const char* name) noexcept
{
    if (counting)
    {
        ++counted;
        lastCall = name;
    }
}
} // namespace

// Sanitizers intercept these functions themselves; under them nothing is replaced.
#if defined (__GLIBC__) && defined (__x86_64__) && ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
extern "C"
{
int vnx_libc_mutex_lock (pthread_mutex_t*);
int vnx_libc_mutex_trylock (pthread_mutex_t*);
int vnx_libc_cond_wait (pthread_cond_t*, pthread_mutex_t*);
int vnx_libc_cond_timedwait (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
int vnx_libc_openat (int, const char*, int, ...);
__asm__ (".symver vnx_libc_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver vnx_libc_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");
// The version matters: glibc on x86-64 also keeps an older pthread_cond_wait with a different
// condition variable layout.
__asm__ (".symver vnx_libc_cond_wait, pthread_cond_wait@GLIBC_2.3.2");
__asm__ (".symver vnx_libc_cond_timedwait, pthread_cond_timedwait@GLIBC_2.3.2");
__asm__ (".symver vnx_libc_openat, openat@GLIBC_2.4");
int __open (const char*, int, ...);
int __open64 (const char*, int, ...);
FILE* _IO_fopen (const char*, const char*);

int pthread_mutex_lock (pthread_mutex_t* m)    { note ("pthread_mutex_lock"); return vnx_libc_mutex_lock (m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { note ("pthread_mutex_trylock"); return vnx_libc_mutex_trylock (m); }

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    note ("pthread_cond_wait");
    return vnx_libc_cond_wait (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    note ("pthread_cond_timedwait");
    return vnx_libc_cond_timedwait (c, m, t);
}

// The caller passes a mode just when a file may be created, and reading an absent variadic
// argument is undefined. O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared:
// O_RDONLY | O_DIRECTORY yields 0 here.
static int modeArgument (int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (args, int) : 0;
}

int open (const char* path, int flags, ...)
{
    note ("open");
    va_list args;
    va_start (args, flags);
    const int mode = modeArgument (flags, args);
    va_end (args);
    return __open (path, flags, mode);
}

int open64 (const char* path, int flags, ...)
{
    note ("open64");
    va_list args;
    va_start (args, flags);
    const int mode = modeArgument (flags, args);
    va_end (args);
    return __open64 (path, flags, mode);
}

int openat (int dir, const char* path, int flags, ...)
{
    note ("openat");
    va_list args;
    va_start (args, flags);
    const int mode = modeArgument (flags, args);
    va_end (args);
    return vnx_libc_openat (dir, path, flags, mode);
}

FILE* fopen (const char* path, const char* mode)   { note ("fopen"); return _IO_fopen (path, mode); }
// On x86-64 file offsets are 64-bit either way, so both names can share one target.
FILE* fopen64 (const char* path, const char* mode) { note ("fopen64"); return _IO_fopen (path, mode); }
}
#endif

namespace vnxtest
{

// Switching does not reset the count, so a test compares readings from before and after.
void countBlockingCallsOnThisThread (bool on) noexcept  { counting = on; }
int64_t blockingCallsCountedOnThisThread() noexcept     { return counted; }
const char* lastBlockingCallOnThisThread() noexcept     { return lastCall; }

} // namespace vnxtest
