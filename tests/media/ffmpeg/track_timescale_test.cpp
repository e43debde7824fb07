#include "media/ffmpeg/track_timescale.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tavrino {
namespace {

using media::ffmpeg::movieTrackTimescale;

TEST(TrackTimescale, UsualRatesKeepTheirOwnAndLongStepsGetOneThatHoldsThem) {
    struct Case {
        int32_t timescale;
        int64_t firstStep;
        int32_t chosen;
    };
    const Case cases[] = {
        {90000, 3000, 90000},            // 30 fps
        {600, 0, 600},                   // one frame of unknown length
        {1000000000, 33366667, 1000000000},  // nanoseconds at 29.97 fps
        {2147483647, 71582788, 2147483647},  // the largest timescale at 30 fps
        {90000, 90000 * 60, 90000},      // a minute between frames still fits
        {90000, 90000 * 3600, 30000},    // an hour: a divisor that holds such steps
        {1000000000, 1000000000, 125000000},
        {1000000000, 2500000000, 50000000},
        {1000000000, 100000000000, 1250000},
        {2147483647, 2147483647, 134217727},  // no divisor fits: a multiple of the exact grid
        {1000000000, 1000000001, 134217727},  // no exact timescale fits: the largest that does
    };
    for (const Case& c : cases) {
        EXPECT_EQ(movieTrackTimescale(c.timescale, c.firstStep), c.chosen) << c.timescale << " " << c.firstStep;
    }
}

}  // namespace
}  // namespace tavrino
