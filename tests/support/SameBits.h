#pragma once

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

// Bit-for-bit comparison of floats (0 and -0 differ, a NaN equals the same NaN).
namespace samebits
{
inline std::uint32_t of (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

inline bool same (float a, float b) { return of (a) == of (b); }

inline std::string show (float a, float b)
{
    std::ostringstream out;
    out << std::setprecision (9) << a << " vs " << b;
    return out.str();
}
}
