#pragma once

#include <cstdint>

namespace tavrino::media {

/// A rational media time: `value` ticks of 1/`timescale` seconds. A time is numeric
/// when it is valid and neither infinite nor indefinite; only numeric times carry a value.
struct Time {
    enum Flags : uint32_t {
        valid = 1u << 0,
        positiveInfinity = 1u << 2,
        negativeInfinity = 1u << 3,
        indefinite = 1u << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;

    /// A valid time of `value` ticks at `timescale` (an invalid time when timescale <= 0).
    static Time make(int64_t value, int32_t timescale);
    /// The time nearest to `seconds` at `preferredTimescale`, halves away from zero.
    /// Non-finite seconds give an invalid time.
    static Time makeWithSeconds(double seconds, int32_t preferredTimescale);
    static Time invalid() { return {}; }
    static Time zero() { return {0, 1, valid}; }

    bool isNumeric() const;
    /// Seconds as a double; NaN for a time that is not numeric.
    double seconds() const;
    /// The same time in ticks of `newTimescale`, rounded half away from zero.
    /// A time that is not numeric is returned unchanged.
    Time convertScale(int32_t newTimescale) const;
};

/// Sum of two numeric times in the finer of their timescales; invalid when either is
/// not numeric or the sum overflows.
Time add(Time a, Time b);
/// -1, 0 or 1 as a is earlier than, equal to or later than b (invalid times sort first).
int compare(Time a, Time b);

}  // namespace tavrino::media
