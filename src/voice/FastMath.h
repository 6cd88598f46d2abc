#pragma once

// Inline, branch-light replacements for the transcendental calls of the per-voice path (two tanh,
// one tan and one or two powers of two per voice and sample). Each is accurate to a relative
// error below 1e-10 over the range the voice uses, far below the single-precision rounding
// (about 6e-8 relative) that the voice applies to its oscillator and filter outputs; the voice
// tests check these bounds against the standard library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vnx::fastmath
{

/** 2^f - 1 for |f| <= 0.5: Taylor series of e^q - 1 with q = f ln 2 up to q^9, evaluated
    with Estrin's scheme to keep the dependency chain short. The first omitted term bounds the
    relative error: |q|^9 / 10! < 2.1e-11. */
inline double exp2m1Reduced (double f) noexcept
{
    const double q = f * 0.693147180559945309417232121458176568;
    const double q2 = q * q;
    const double q4 = q2 * q2;
    const double q8 = q4 * q4;

    const double p01 = 1.0 + q * (1.0 / 2.0);
    const double p23 = 1.0 / 6.0 + q * (1.0 / 24.0);
    const double p45 = 1.0 / 120.0 + q * (1.0 / 720.0);
    const double p67 = 1.0 / 5040.0 + q * (1.0 / 40320.0);
    const double p03 = p01 + q2 * p23;
    const double p47 = p45 + q2 * p67;
    const double p = p03 + q4 * p47 + q8 * (1.0 / 362880.0);
    return q * p;
}

/** Nearest whole number for |x| < 2^51 (ties to even), without a library call: adding and
    removing 1.5 x 2^52 leaves no fraction bits. */
inline double roundToWhole (double x) noexcept
{
    constexpr double shifter = 6755399441055744.0;
    return (x + shifter) - shifter;
}

/** 2^n for whole n in [-1022, 1023], built from the exponent bits. */
inline double pow2Int (int n) noexcept
{
    const uint64_t bits = (uint64_t) (n + 1023) << 52;
    double d;
    std::memcpy (&d, &bits, sizeof d);
    return d;
}

/** 2^x, relative error below 1e-10. Arguments are clamped to [-1000, 1000]; NaN stays NaN. */
inline double exp2 (double x) noexcept
{
    if (std::isnan (x))
        return x;
    x = std::min (1000.0, std::max (-1000.0, x));

    const double n = roundToWhole (x);
    return pow2Int ((int) n) * (1.0 + exp2m1Reduced (x - n));
}

/** tanh(x), relative error below 1e-10 for every finite x; NaN stays NaN.
    tanh |x| = m / (m + 2) with m = e^(2|x|) - 1, and m is formed without cancellation. */
inline double tanh (double x) noexcept
{
    if (std::isnan (x))
        return x;

    const double ax = std::min (std::abs (x), 20.0);           // tanh(20) rounds to 1
    const double t = ax * (2.0 * 1.442695040888963407359924681001892137);   // 2|x| log2(e)
    const double n = roundToWhole (t);
    const double scale = pow2Int ((int) n);
    const double m = scale * exp2m1Reduced (t - n) + (scale - 1.0);
    const double r = m / (m + 2.0);
    return std::copysign (r, x);
}

/** tan(x) for x in [0, 1.48] (the ladder's cutoff range, up to 0.47 of the sample rate):
    Taylor series of sin to x^19 and cos to x^20, relative error below 1e-10. */
inline double tanCutoff (double x) noexcept
{
    const double x2 = x * x;

    double s = -1.0 / 121645100408832000.0;   // -1/19!
    s = s * x2 + 1.0 / 355687428096000.0;     // 1/17!
    s = s * x2 - 1.0 / 1307674368000.0;       // 1/15!
    s = s * x2 + 1.0 / 6227020800.0;
    s = s * x2 - 1.0 / 39916800.0;
    s = s * x2 + 1.0 / 362880.0;
    s = s * x2 - 1.0 / 5040.0;
    s = s * x2 + 1.0 / 120.0;
    s = s * x2 - 1.0 / 6.0;
    s = s * x2 + 1.0;

    double c = 1.0 / 2432902008176640000.0;   // 1/20!
    c = c * x2 - 1.0 / 6402373705728000.0;    // 1/18!
    c = c * x2 + 1.0 / 20922789888000.0;
    c = c * x2 - 1.0 / 87178291200.0;
    c = c * x2 + 1.0 / 479001600.0;
    c = c * x2 - 1.0 / 3628800.0;
    c = c * x2 + 1.0 / 40320.0;
    c = c * x2 - 1.0 / 720.0;
    c = c * x2 + 1.0 / 24.0;
    c = c * x2 - 0.5;
    c = c * x2 + 1.0;

    return x * s / c;
}

} // namespace vnx::fastmath
