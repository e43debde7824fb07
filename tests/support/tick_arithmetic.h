#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrino::test {

/// Seconds as the helper reads an option: the nearest nanosecond, then the nearest tick
/// of `timescale`, halves away from zero.
inline int64_t toTicks(const std::string& seconds, int64_t timescale) {
    __extension__ typedef __int128 Int128;
    constexpr int64_t nanoseconds = 1'000'000'000;
    const Int128 scaled = Int128(std::llround(std::stod(seconds) * 1e9)) * timescale;
    Int128 ticks = scaled / nanoseconds;
    const Int128 rest = scaled % nanoseconds;
    if (2 * (rest < 0 ? -rest : rest) >= nanoseconds) ticks += scaled < 0 ? -1 : 1;
    return int64_t(ticks);
}

/// Seconds written to the microsecond, as a test passes them to the helper.
inline std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

}  // namespace tavrino::test
