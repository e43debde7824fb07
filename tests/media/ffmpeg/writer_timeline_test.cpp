#include <gtest/gtest.h>

#include "media/ffmpeg/video_track.h"

namespace tavrino::media::ffmpeg {
namespace {

TEST(FrameTimeline, GivesEachFrameTheDistanceToTheNext) {
    FrameTimeline timeline;
    EXPECT_FALSE(timeline.durationOf(0).has_value());
    for (const int64_t pts : {0, 24, 48, 100, 180}) timeline.add(pts);
    EXPECT_EQ(timeline.durationOf(48), 52);
    EXPECT_EQ(timeline.durationOf(0), 24);
    EXPECT_EQ(timeline.durationOf(100), 80);
    EXPECT_FALSE(timeline.durationOf(180).has_value());  // the newest waits for its successor
    EXPECT_EQ(timeline.lastStep(), 80);
    EXPECT_EQ(timeline.durationOf(50), 0);  // not a frame's time

    // Old times fall out of a full timeline; the ring keeps the newest in order.
    for (int64_t index = 1; index <= static_cast<int64_t>(FrameTimeline::capacity); ++index)
        timeline.add(180 + index * 10);
    EXPECT_EQ(timeline.durationOf(0), 0);
    EXPECT_EQ(timeline.durationOf(190), 10);
    EXPECT_EQ(timeline.newest(), 180 + static_cast<int64_t>(FrameTimeline::capacity) * 10);
}

}  // namespace
}  // namespace tavrino::media::ffmpeg
