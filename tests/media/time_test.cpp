/*
 * Pins the rational time arithmetic: rescaling to another timescale, adding, comparing, and how an
 * invalid operand spreads to a sum.
 */
#include "media/time.h"

#include <gtest/gtest.h>

namespace tavrino::media {
namespace {

TEST(Time, ConvertScaleRoundsHalfAwayFromZero) {
    struct Case {
        int64_t value;
        int32_t from, to;
        int64_t expected;
    };
    // -3/2 is -1.5 and goes to -2, 1/3 drops to 0, and 1001/30000 is exactly 1001 * 3 = 3003 ticks
    // of 90000.
    for (const Case& c : {Case{1, 2, 1, 1}, Case{-1, 2, 1, -1}, Case{1, 3, 1, 0}, Case{2, 3, 1, 1},
                          Case{1001, 30000, 90000, 3003}, Case{-3, 2, 1, -2}}) {
        Time converted = Time::make(c.value, c.from).convertScale(c.to);
        EXPECT_EQ(converted.value, c.expected) << c.value << "/" << c.from << " -> " << c.to;
        EXPECT_EQ(converted.timescale, c.to);
    }
}

TEST(Time, NumericAddAndCompare) {
    EXPECT_FALSE(Time::invalid().isNumeric());
    EXPECT_TRUE(Time::zero().isNumeric());
    Time sum = add(Time::make(1000, 600), Time::make(24, 600));
    EXPECT_EQ(sum.value, 1024);
    EXPECT_EQ(compare(Time::make(1, 2), Time::make(2, 4)), 0);
    EXPECT_EQ(compare(Time::make(1, 3), Time::make(1, 2)), -1);
    // 0.04 s at 600 ticks a second is 24.
    EXPECT_EQ(Time::makeWithSeconds(1.0 / 25, 600).value, 24);
    EXPECT_FALSE(add(Time::make(1, 2), Time::invalid()).isNumeric());
}

}  // namespace
}  // namespace tavrino::media
