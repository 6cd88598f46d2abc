// The one replacement of the allocation functions in the tests binary. Each forwards to the C
// library's own allocator and counts the call when the calling thread has counting on. Only
// the thread-local flag and counter are touched, so other threads are never slowed or counted.
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

namespace
{
thread_local bool counting = false;
thread_local int64_t counted = 0;

[[maybe_unused]] inline void note() noexcept
{
    if (counting)
        ++counted;
}
} // namespace

// Sanitizers bring their own allocator; under them nothing is replaced and nothing counted.
#if ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size) noexcept                      { note(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size) noexcept            { note(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size) noexcept            { note(); return __libc_realloc (p, size); }
void* memalign (size_t align, size_t size) noexcept      { note(); return __libc_memalign (align, size); }
void* aligned_alloc (size_t align, size_t size) noexcept { note(); return __libc_memalign (align, size); }

int posix_memalign (void** out, size_t align, size_t size) noexcept
{
    if (align < sizeof (void*) || (align & (align - 1)) != 0)
        return EINVAL;

    note();
    void* p = __libc_memalign (align, size);
    if (p == nullptr)
        return ENOMEM;

    *out = p;
    return 0;
}
}
#endif

namespace vnxtest
{

void countAllocationsOnThisThread (bool on) noexcept { counting = on; }
int64_t allocationsCountedOnThisThread() noexcept    { return counted; }

} // namespace vnxtest
