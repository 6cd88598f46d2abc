// The tests binary's own definitions of the maths library's transcendental functions. Each
// counts the call when the calling thread has counting on, then forwards to the library's
// function (looked up by symbol version past this binary, so the forward never lands back here). No maths header is
// included: their declarations would clash with these definitions.
#include "LibmCallCounter.h"

#if defined (__GLIBC__)
 #include <dlfcn.h>
#endif

namespace
{
thread_local bool counting = false;
thread_local int64_t counted = 0;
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

// Sanitizers and other C libraries: nothing is replaced.
#if defined (__GLIBC__) && defined (__x86_64__) && ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)

// The library's own function of that version, found past this binary's definitions.
#define VNX_FORWARD_1(type, name, version)                                                    \
    type name (type x)                                                                        \
    {                                                                                         \
        static const auto real = reinterpret_cast<type (*) (type)> (dlvsym (RTLD_NEXT, #name, version)); \
        note (#name);                                                                         \
        return real (x);                                                                      \
    }

#define VNX_FORWARD_2(type, name, version)                                                    \
    type name (type x, type y)                                                                \
    {                                                                                         \
        static const auto real = reinterpret_cast<type (*) (type, type)> (dlvsym (RTLD_NEXT, #name, version)); \
        note (#name);                                                                         \
        return real (x, y);                                                                   \
    }

extern "C"
{
VNX_FORWARD_1 (double, exp, "GLIBC_2.29")
VNX_FORWARD_1 (double, exp2, "GLIBC_2.29")
VNX_FORWARD_1 (double, expm1, "GLIBC_2.2.5")
VNX_FORWARD_1 (double, log, "GLIBC_2.29")
VNX_FORWARD_1 (double, log2, "GLIBC_2.29")
VNX_FORWARD_1 (double, log10, "GLIBC_2.2.5")
VNX_FORWARD_1 (double, log1p, "GLIBC_2.2.5")
VNX_FORWARD_2 (double, pow, "GLIBC_2.29")
VNX_FORWARD_1 (double, sin, "GLIBC_2.2.5")
VNX_FORWARD_1 (double, cos, "GLIBC_2.2.5")
VNX_FORWARD_1 (double, tan, "GLIBC_2.2.5")
VNX_FORWARD_1 (double, tanh, "GLIBC_2.2.5")
VNX_FORWARD_1 (float, expf, "GLIBC_2.27")
VNX_FORWARD_1 (float, exp2f, "GLIBC_2.27")
VNX_FORWARD_1 (float, expm1f, "GLIBC_2.2.5")
VNX_FORWARD_1 (float, logf, "GLIBC_2.27")
VNX_FORWARD_1 (float, log10f, "GLIBC_2.2.5")
VNX_FORWARD_2 (float, powf, "GLIBC_2.27")
VNX_FORWARD_1 (float, sinf, "GLIBC_2.2.5")
VNX_FORWARD_1 (float, cosf, "GLIBC_2.2.5")
VNX_FORWARD_1 (float, tanf, "GLIBC_2.2.5")
VNX_FORWARD_1 (float, tanhf, "GLIBC_2.2.5")
}

namespace vnxtest { bool libmCallsCanBeCounted() noexcept { return true; } }

#else

namespace vnxtest { bool libmCallsCanBeCounted() noexcept { return false; } }

#endif

namespace vnxtest
{

void countLibmCallsOnThisThread (bool on) noexcept { counting = on; }
int64_t libmCallsCountedOnThisThread() noexcept    { return counted; }
const char* lastLibmCallOnThisThread() noexcept     { return lastCall; }

} // namespace vnxtest
