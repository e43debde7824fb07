/*
 * Feeds frameHeaderFor fake samples with chosen times and checks the header fields it returns at a
 * timescale of 90000. Times are rounded to the nearest tick with halves away from zero, durations
 * are held within 32 bits, and a duration that is no finite number becomes 0. The payload length
 * passes through unchanged, which the fixed 77 shows.
 */
#include "commands/decode/frame_timing.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_reading.h"

namespace tavrino {
namespace {

using media::Time;

TEST(FrameTiming, ConvertsRoundsAndClamps) {
    struct Case {
        const char* name;
        Time pts;
        Time duration;
        int64_t expectedPts;
        int32_t expectedDuration;
    };
    const int32_t maxDuration = std::numeric_limits<int32_t>::max();
    const int32_t minDuration = std::numeric_limits<int32_t>::min();
    // The flag is added to an otherwise valid 1/600 s, so code that ignored it would give 150
    // ticks instead of the expected 0.
    Time infinite = Time::make(1, 600);
    infinite.flags |= Time::positiveInfinity;
    Time indefinite = Time::make(1, 600);
    indefinite.flags |= Time::indefinite;
    // At 90000, 1/180000 s is half a tick and becomes 1, and 3/180000 s is 1.5 ticks and becomes
    // 2. 100000 s is 9000000000 ticks, beyond 32 bits, while the largest 64-bit number of seconds
    // overflows even 64 bits once multiplied.
    const Case cases[] = {
        {"same scale", Time::make(1234, 90000), Time::make(3003, 90000), 1234, 3003},
        {"half up", Time::make(1, 180000), Time::make(3, 180000), 1, 2},
        {"half away from zero below zero", Time::make(-1, 180000), Time::make(-3, 180000), -1, -2},
        {"ntsc", Time::make(1001, 30000), Time::make(1001, 30000), 3003, 3003},
        {"long duration clamped", Time::make(0, 1), Time::make(100000, 1), 0, maxDuration},
        {"negative duration clamped", Time::make(0, 1), Time::make(-100000, 1), 0, minDuration},
        {"duration past 64 bits clamped", Time::make(0, 1), Time::make(std::numeric_limits<int64_t>::max(), 1), 0,
         maxDuration},
        {"invalid duration", Time::make(90000, 90000), Time::invalid(), 90000, 0},
        {"infinite duration", Time::make(0, 90000), infinite, 0, 0},
        {"indefinite duration", Time::make(0, 90000), indefinite, 0, 0},
    };
    for (const Case& c : cases) {
        test::FakeSample sample;
        sample.pts = c.pts;
        sample.dur = c.duration;
        const FrameHeader header = frameHeaderFor(sample, 90000, 77);
        EXPECT_EQ(header.pts, c.expectedPts) << c.name;
        EXPECT_EQ(header.duration, c.expectedDuration) << c.name;
        EXPECT_EQ(header.length, 77u) << c.name;
    }
}

}  // namespace
}  // namespace tavrino
