/*
 * Does arithmetic on times held as a count of ticks over a timescale. Rescaling and comparison go
 * through 128-bit integers, and a result that does not fit 64 bits becomes an invalid time instead
 * of wrapping, so callers check isNumeric() on what they get.
 */
#include "media/time.h"

#include <cmath>
#include <limits>

namespace tavrino::media {
namespace {

__extension__ typedef __int128 Int128;

// a * newScale / oldScale, rounded half away from zero, in 128-bit arithmetic so that
// no intermediate product overflows. Returns false when the result leaves 64 bits.
bool rescale(int64_t value, int64_t newScale, int64_t oldScale, int64_t& result) {
    const Int128 numerator = static_cast<Int128>(value) * newScale;
    Int128 quotient = numerator / oldScale;
    const Int128 remainder = numerator % oldScale;
    // Division truncates toward zero, so a remainder of at least half moves the quotient one away
    // from it: 5 ticks from scale 600 to 90 give 450 / 600, quotient 0, twice 900, result 1; -5
    // gives -1.
    const Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice >= oldScale) quotient += numerator < 0 ? -1 : 1;
    if (quotient > std::numeric_limits<int64_t>::max() || quotient < std::numeric_limits<int64_t>::min())
        return false;
    result = static_cast<int64_t>(quotient);
    return true;
}

}  // namespace

Time Time::make(int64_t value, int32_t timescale) {
    if (timescale <= 0) return invalid();
    return {value, timescale, valid};
}

Time Time::makeWithSeconds(double seconds, int32_t preferredTimescale) {
    if (!std::isfinite(seconds) || preferredTimescale <= 0) return invalid();
    const double ticks = std::round(seconds * preferredTimescale);  // std::round: halves away from zero
    // The bound lies just inside int64_t's limit of about 9.22e18; casting a double beyond that
    // limit is undefined.
    if (!(ticks >= -9.2e18 && ticks <= 9.2e18)) return invalid();
    return make(static_cast<int64_t>(ticks), preferredTimescale);
}

bool Time::isNumeric() const {
    return (flags & valid) && !(flags & (positiveInfinity | negativeInfinity | indefinite));
}

double Time::seconds() const {
    if (!isNumeric()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

Time Time::convertScale(int32_t newTimescale) const {
    if (!isNumeric() || newTimescale <= 0) return *this;
    if (newTimescale == timescale) return *this;
    int64_t converted = 0;
    if (!rescale(value, newTimescale, timescale, converted)) return invalid();
    return {converted, newTimescale, valid};
}

Time add(Time a, Time b) {
    if (!a.isNumeric() || !b.isNumeric()) return Time::invalid();
    if (a.timescale != b.timescale) {
        // Bring both to the finer timescale; exact when one divides the other.
        const int32_t scale = a.timescale > b.timescale ? a.timescale : b.timescale;
        // 1/30 + 1/600 becomes 20 + 1 = 21 at 600, exactly; 1/24 + 1/30 rounds 1.25 to 1 and gives
        // 2 at 30.
        a = a.convertScale(scale);
        b = b.convertScale(scale);
        if (!a.isNumeric() || !b.isNumeric()) return Time::invalid();
    }
    int64_t sum = 0;
    if (__builtin_add_overflow(a.value, b.value, &sum)) return Time::invalid();
    return {sum, a.timescale, Time::valid};
}

int compare(Time a, Time b) {
    const bool aNumeric = a.isNumeric();
    const bool bNumeric = b.isNumeric();
    // Non-numeric times equal one another and sort before every numeric one, positive infinity
    // included.
    if (!aNumeric || !bNumeric) return aNumeric == bNumeric ? 0 : (aNumeric ? 1 : -1);
    // Cross-multiplying avoids rounding: 1/30 against 20/600 gives 600 on both sides. The order
    // holds only for positive timescales.
    const Int128 left = static_cast<Int128>(a.value) * b.timescale;
    const Int128 right = static_cast<Int128>(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace tavrino::media
