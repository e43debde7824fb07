#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "media/ffmpeg/ffmpeg_frame_timeline.h"
#include "media/ffmpeg/ffmpeg_writer_pacing.h"
#include "media/serial_queue.h"

namespace tavrino::media::ffmpeg {
namespace {

struct TwoInputs {
    std::shared_ptr<WriterPacing> pacing = std::make_shared<WriterPacing>();
    size_t video = pacing->addTrack();
    size_t audio = pacing->addTrack();
};

TEST(WriterPacing, AnInputMoreThanHalfASecondAheadWaitsForTheOther) {
    TwoInputs inputs;
    WriterPacing& pacing = *inputs.pacing;
    EXPECT_FALSE(pacing.isReady(inputs.video));  // not writing yet
    pacing.start();
    pacing.setOrigin(10.0);
    EXPECT_TRUE(pacing.isReady(inputs.video));
    EXPECT_TRUE(pacing.isReady(inputs.audio));

    pacing.advance(inputs.video, 10.5);
    EXPECT_TRUE(pacing.isReady(inputs.video));  // exactly the allowed lead
    pacing.advance(inputs.video, 10.6);
    EXPECT_FALSE(pacing.isReady(inputs.video));
    EXPECT_TRUE(pacing.isReady(inputs.audio));  // the one behind is always ready

    pacing.advance(inputs.audio, 10.2);
    EXPECT_TRUE(pacing.isReady(inputs.video));
    // Audio from before the session's start is behind, so the video waits for it.
    pacing.advance(inputs.audio, 3.0);
    EXPECT_FALSE(pacing.isReady(inputs.video));

    // A finished input holds nobody back and is never ready again.
    pacing.finish(inputs.audio);
    EXPECT_TRUE(pacing.isReady(inputs.video));
    EXPECT_FALSE(pacing.isReady(inputs.audio));
}

TEST(WriterPacing, AfterAFailureEveryUnfinishedInputIsReadyAndAfterStopNone) {
    TwoInputs inputs;
    WriterPacing& pacing = *inputs.pacing;
    pacing.start();
    pacing.setOrigin(0);
    pacing.advance(inputs.video, 5.0);
    pacing.finish(inputs.audio);
    pacing.fail();
    EXPECT_TRUE(pacing.isReady(inputs.video));
    EXPECT_FALSE(pacing.isReady(inputs.audio));
    pacing.stop();
    EXPECT_FALSE(pacing.isReady(inputs.video));
}

TEST(WriterPacing, BlocksRunOnTheirQueueWhenTheirInputBecomesReady) {
    TwoInputs inputs;
    WriterPacing& pacing = *inputs.pacing;
    SerialQueue queue("pacing.video");
    std::atomic<int> runs = 0;
    std::promise<void> ranAfterWake;
    pacing.start();
    pacing.setOrigin(0);
    pacing.advance(inputs.video, 2.0);  // ahead of the audio: not ready
    pacing.request(inputs.video, queue, [&] {
        // Behaves like a feed: runs only when ready, then catches up and finishes.
        EXPECT_TRUE(pacing.isReady(inputs.video));
        if (++runs == 1) {
            pacing.finish(inputs.video);
            ranAfterWake.set_value();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 0);
    pacing.advance(inputs.audio, 1.8);  // the audio catches up: the video's block runs
    ASSERT_EQ(ranAfterWake.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 1);  // finished: never again
}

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
