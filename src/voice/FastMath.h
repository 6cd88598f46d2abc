#pragma once

// Inline, branch-free replacements for the transcendental calls of the per-voice path (two tanh,
// one tan and one or two powers of two per voice and sample), built on short Chebyshev fits.
// Each is accurate to a relative error below 1e-10 over the range the voice uses, far below
// the single-precision rounding (about 6e-8 relative) that the voice applies to its oscillator
// and filter outputs; the voice tests check these bounds against the standard library.
//
// Every function is written once for a plain double and for vectors of voices side by side
// (Vec2 in one SSE2 register, Vec4 in one AVX register, Vec8 in one AVX-512 register), so the
// voice pool can run its voices in lanes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The Vec4 and Vec8 forms are only ever inlined into code compiled for AVX2 or AVX-512, so the
// note that their calling convention differs without those does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vnx::fastmath
{

using Vec2 = double __attribute__ ((vector_size (16)));
using Vec2Bits = unsigned long long __attribute__ ((vector_size (16)));

// Four voices per register, for processors with AVX2 (see VoicePool::renderBlock).
using Vec4 = double __attribute__ ((vector_size (32)));
using Vec4Bits = unsigned long long __attribute__ ((vector_size (32)));

// All six voices in one register, for processors with AVX-512 (the last two lanes stay silent).
using Vec8 = double __attribute__ ((vector_size (64)));
using Vec8Bits = unsigned long long __attribute__ ((vector_size (64)));

inline Vec2 broadcast (double x) noexcept { return Vec2 { x, x }; }
inline Vec4 broadcast4 (double x) noexcept { return Vec4 { x, x, x, x }; }
inline Vec8 broadcast8 (double x) noexcept { return Vec8 {} + x; }

//==============================================================================
// The few operations that differ between a double and a vector of lanes.

inline uint64_t bitsOf (double x) noexcept  { uint64_t b; std::memcpy (&b, &x, sizeof b); return b; }
inline double fromBits (uint64_t b) noexcept { double x; std::memcpy (&x, &b, sizeof x); return x; }
inline Vec2Bits bitsOf (Vec2 x) noexcept    { return (Vec2Bits) x; }
inline Vec2 fromBits (Vec2Bits b) noexcept  { return (Vec2) b; }
inline Vec4Bits bitsOf (Vec4 x) noexcept    { return (Vec4Bits) x; }
inline Vec4 fromBits (Vec4Bits b) noexcept  { return (Vec4) b; }
inline Vec8Bits bitsOf (Vec8 x) noexcept    { return (Vec8Bits) x; }
inline Vec8 fromBits (Vec8Bits b) noexcept  { return (Vec8) b; }

/** At most limit; NaN stays NaN. */
inline double lowerOf (double x, double limit) noexcept { return x > limit ? limit : x; }
inline Vec2 lowerOf (Vec2 x, double limit) noexcept     { return x > broadcast (limit) ? broadcast (limit) : x; }
inline Vec4 lowerOf (Vec4 x, double limit) noexcept     { return x > broadcast4 (limit) ? broadcast4 (limit) : x; }
inline Vec8 lowerOf (Vec8 x, double limit) noexcept     { return x > broadcast8 (limit) ? broadcast8 (limit) : x; }

/** At least limit; NaN becomes limit. */
inline double atLeast (double x, double limit) noexcept { return x >= limit ? x : limit; }
inline Vec2 atLeast (Vec2 x, double limit) noexcept     { return x >= broadcast (limit) ? x : broadcast (limit); }
inline Vec4 atLeast (Vec4 x, double limit) noexcept     { return x >= broadcast4 (limit) ? x : broadcast4 (limit); }
inline Vec8 atLeast (Vec8 x, double limit) noexcept     { return x >= broadcast8 (limit) ? x : broadcast8 (limit); }

//==============================================================================
/** 2^f - 1 for |f| <= 0.5, as f P(f) with P the degree-7 Chebyshev fit of (2^f - 1) / f on
    [-0.5, 0.5], evaluated with Estrin's scheme to keep the dependency chain short. Relative
    error below 6e-12 (checked against a 40-digit reference when the fit was made; the voice
    tests check the functions built on it against the standard library). */
template <typename T>
inline T exp2m1Reduced (T f) noexcept
{
    const T f2 = f * f;
    const T f4 = f2 * f2;

    const T p01 = 0.6931471805568324 + f * 0.24022650695888503;
    const T p23 = 0.055504109063258665 + f * 0.00961812913523614;
    const T p45 = 0.0013333478473685416 + f * 0.00015403475186530786;
    const T p67 = 1.5303700711365693e-05 + f * 1.325080551750225e-06;
    const T p03 = p01 + f2 * p23;
    const T p47 = p45 + f2 * p67;
    return f * (p03 + f4 * p47);
}

/** Splits x (|x| < 2^51) into its nearest whole number n (ties to even) and 2^n, without a
    library call: adding 1.5 x 2^52 leaves n in the low mantissa bits, which are then moved into
    the exponent field. n must lie in [-1022, 1023]. */
template <typename T>
inline T roundAndScale (T x, T& scale) noexcept
{
    constexpr double shifter = 6755399441055744.0;
    const T shifted = x + shifter;
    const auto whole = bitsOf (shifted);
    scale = fromBits ((whole << 52) + ((uint64_t) 1023 << 52));
    return shifted - shifter;
}

/** 2^x for x in [-1000, 1000], relative error below 1e-10. */
template <typename T>
inline T exp2InRange (T x) noexcept
{
    T scale;
    const T n = roundAndScale (x, scale);
    return scale * (1.0 + exp2m1Reduced (x - n));
}

/** tanh(x) for every finite x (and NaN to NaN), relative error below 1e-10.
    tanh |x| = m / (m + 2) with m = e^(2|x|) - 1, formed without cancellation as
    2^n (2^f - 1) + (2^n - 1). */
template <typename T>
inline T tanhAny (T x) noexcept
{
    const auto signBit = bitsOf (x) & (uint64_t) 0x8000000000000000ULL;
    const T ax = lowerOf (fromBits (bitsOf (x) & (uint64_t) 0x7fffffffffffffffULL), 20.0);   // tanh(20) rounds to 1
    const T t = ax * (2.0 * 1.442695040888963407359924681001892137);                       // 2|x| log2(e)
    T scale;
    const T n = roundAndScale (t, scale);
    const T m = scale * exp2m1Reduced (t - n) + (scale - 1.0);
    const T r = m / (m + 2.0);
    return fromBits (bitsOf (r) | signBit);
}

/** tan(x) for x in [0, 1.48] (the ladder's cutoff range, up to 0.47 of the sample rate), as
    x S(x^2) / C(x^2) with S and C the Chebyshev fits, on x^2 in [0, 1.48^2], of sin(x) / x
    (degree 5) and cos(x) (degree 6). Relative error below 2e-11 over the range (checked
    against a 40-digit reference when the fit was made, and by the voice tests).
    tanCutoffParts gives the numerator x S(x^2) and the denominator C(x^2) apart, for callers
    that fold the division into their own. */
template <typename T>
inline void tanCutoffParts (T x, T& numerator, T& denominator) noexcept
{
    const T u = x * x;

    T s = -2.401722559219859e-08 * u;
    s = (s + 2.7531979205215574e-06) * u;
    s = (s - 0.00019840982895623282) * u;
    s = (s + 0.008333331862523417) * u;
    s = (s - 0.1666666663907324) * u;
    s = s + 0.9999999999916067;

    T c = 2.0014215887047007e-09 * u;
    c = (c - 2.753150581141628e-07) * u;
    c = (c + 2.4801202962809806e-05) * u;
    c = (c - 0.001388888594735177) * u;
    c = (c + 0.04166666655938366) * u;
    c = (c - 0.49999999998532) * u;
    c = c + 0.9999999999996719;

    numerator = x * s;
    denominator = c;
}

template <typename T>
inline T tanCutoffAny (T x) noexcept
{
    T numerator, denominator;
    tanCutoffParts (x, numerator, denominator);
    return numerator / denominator;
}

/** tanh (x) for the ladder's feedback estimate: x P(x^2) / Q(x^2), with P and Q of degree 5
    the rational fit of tanh (x) / x on [-10, 10] (relative error below 1.4e-10, as tanhAny;
    fitted against a 40-digit reference), and +-1 beyond, where tanh is within 5e-9 of it.
    Both polynomials in Estrin's scheme and a single division, and no conversion to single
    precision: this saturation lies on the path from a filter's states to their next values,
    which the short form keeps short. NaN stays NaN. */
template <typename T>
inline T tanhFeedbackAny (T x) noexcept
{
    const T u = x * x;
    const T u2 = u * u;
    const T u4 = u2 * u2;
    const T p = (0.99999999986725571 + u * 0.14062554843150726) + u2 * (0.0043772021991539662 + u * 4.1026742752492714e-5)
              + u4 * (1.0413677262064431e-7 + u * 3.2478597975785896e-11);
    const T q = (1.0 + u * 0.47395888040588275) + u2 * (0.029030164644924929 + u * 0.00049148311838769486)
              + u4 * (2.488809085259176e-6 + u * 2.6936271297460035e-9);
    const T r = x * p / q;
    const auto signBit = bitsOf (x) & (uint64_t) 0x8000000000000000ULL;
    const T ax = fromBits (bitsOf (x) & (uint64_t) 0x7fffffffffffffffULL);
    const T one = fromBits (bitsOf (T {} + 1.0) | signBit);
    return ax > T {} + 10.0 ? one : r;
}

//==============================================================================
// Single-precision lanes, for the parts of the voice whose result is rounded to single
// precision anyway: eight voices per AVX register (Vec8f) or four per SSE register (Vec4f).
// Only adds, multiplies, a division and bit operations, so every lane rounds the same way in
// either width and on every processor.

using Vec4f = float __attribute__ ((vector_size (16)));
using Vec4fBits = unsigned int __attribute__ ((vector_size (16)));
using Vec8f = float __attribute__ ((vector_size (32)));
using Vec8fBits = unsigned int __attribute__ ((vector_size (32)));

template <typename F> struct FloatBitsOf;
template <> struct FloatBitsOf<Vec4f> { using type = Vec4fBits; };
template <> struct FloatBitsOf<Vec8f> { using type = Vec8fBits; };

/** tanh (1.15 a) / 1.15 in single precision, the filter's input saturation: a P(a^2) / Q(a^2),
    with P and Q of degree 4 the rational fit of tanh (1.15 a) / (1.15 a) on |a| <= 10 / 1.15
    (relative error 5.7e-8; fitted against a 40-digit reference, with P (0) = Q (0) = 1 so that
    small arguments come out as they went in, as tanh's do), and +-1 / 1.15 beyond, where
    tanh rounds to 1 in float. Both polynomials in Estrin's scheme and one division, so the
    stage is short on the path from the oscillators to the filter. Within about 3 float
    roundings (4e-7 relative) of the exact value; the sign is kept and NaN stays NaN. */
template <typename F>
inline F tanhInputFloat (F a) noexcept
{
    using B = typename FloatBitsOf<F>::type;
    const F u = a * a;
    const F u2 = u * u;
    const F u4 = u2 * u2;
    const F p = (1.0f + u * 0.17612707978192216f) + u2 * (0.0059830076223091825f + u * 4.4874211437000429e-5f)
              + u4 * 3.5899499893118342e-8f;
    const F q = (1.0f + u * 0.6169600302759381f) + u2 * (0.044759543063817326f + u * 0.00073189622717808404f)
              + u4 * 2.1722988313315293e-6f;
    const F r = a * p / q;
    const B bits = (B) a;
    const F ax = (F) (bits & 0x7fffffffu);
    const F top = (F) ((B) (F {} + (float) (1.0 / 1.15)) | (bits & 0x80000000u));
    return ax > (float) (10.0 / 1.15) ? top : r;
}

//==============================================================================
// Scalar entry points.

/** 2^x, relative error below 1e-10. Arguments are clamped to [-1000, 1000]; NaN stays NaN. */
inline double exp2 (double x) noexcept
{
    if (std::isnan (x))
        return x;
    return exp2InRange (std::min (1000.0, std::max (-1000.0, x)));
}

inline double tanh (double x) noexcept       { return std::isnan (x) ? x : tanhAny (x); }
inline double tanCutoff (double x) noexcept  { return tanCutoffAny (x); }

} // namespace vnx::fastmath

#pragma GCC diagnostic pop
