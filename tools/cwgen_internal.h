// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cwgen_internal.h - what the generator's two halves share: its random
// numbers, written out so that a seed gives the same audio everywhere.
// Only tools/cwgen*.cpp include it.
#ifndef VELKADOR_TOOLS_CWGEN_INTERNAL_H
#define VELKADOR_TOOLS_CWGEN_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace cwgen {

constexpr double PI = 3.14159265358979323846;

// splitmix64: small, fast, and the same sequence on every platform.
inline uint64_t Next_Random(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in (0, 1): never 0, so the logarithm below stays finite.
inline double Uniform(uint64_t &state)
{
    return (static_cast<double>(Next_Random(state) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

inline double Uniform_Between(uint64_t &state, double low, double high)
{
    return low + (high - low) * Uniform(state);
}

// Box-Muller.
inline double Gauss(uint64_t &state, bool &have_spare, double &spare)
{
    if (have_spare) {
        have_spare = false;
        return spare;
    }
    double r = std::sqrt(-2.0 * std::log(Uniform(state)));
    double a = 2.0 * PI * Uniform(state);
    spare = r * std::sin(a);
    have_spare = true;
    return r * std::cos(a);
}

// Length of a UTF-8 sequence from its lead byte; 1 for anything malformed.
inline size_t Utf8_Length(unsigned char c)
{
    if (c >= 0xF0 && c < 0xF8)
        return 4;
    if (c >= 0xE0)
        return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0)
        return 2;
    return 1;
}

}  // namespace cwgen

#endif
