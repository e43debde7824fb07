#include "media/ffmpeg/read_ahead_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_reading.h"

namespace tavrino {
namespace {

using media::ReaderStatus;
using media::ffmpeg::ReadAheadReader;

test::FakeReader scripted(int count, std::optional<std::string> failure = std::nullopt) {
    test::FakeReader reader;
    for (int n = 0; n < count; ++n) {
        test::FakeSample sample;
        sample.pts = media::Time::make(n, 30);
        reader.samples.push_back(sample);
    }
    reader.failure = std::move(failure);
    return reader;
}

struct Started {
    std::shared_ptr<test::ReaderLog> log;
    std::unique_ptr<ReadAheadReader> reader;
};

Started start(test::FakeReader inner, size_t depth) {
    Started started{inner.log, std::make_unique<ReadAheadReader>(std::make_unique<test::FakeReader>(inner), depth)};
    EXPECT_TRUE(started.reader->addVideoOutput({0, media::MediaType::video}, {}));
    EXPECT_TRUE(started.reader->startReading());
    return started;
}

TEST(ReadAheadReader, HandsOnTheSamplesInOrderAndSettlesTheStatusAtTheEnd) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "completing");
        Started s = start(scripted(7, failing ? std::optional<std::string>("corrupt slice") : std::nullopt), 2);
        std::vector<int64_t> times;
        while (media::SampleRef sample = s.reader->copyNextSampleBuffer()) {
            // Until the caller has been handed the end, the track is still being read.
            EXPECT_EQ(s.reader->status(), ReaderStatus::reading);
            EXPECT_EQ(s.reader->error(), std::nullopt);
            times.push_back(sample->presentationTime().value);
        }
        EXPECT_EQ(times, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(s.reader->status(), failing ? ReaderStatus::failed : ReaderStatus::completed);
        EXPECT_EQ(s.reader->error(), failing ? std::optional<std::string>("corrupt slice") : std::nullopt);
        EXPECT_EQ(s.reader->copyNextSampleBuffer(), nullptr);
        EXPECT_FALSE(s.reader->addAudioOutput({1, media::MediaType::audio}, {}));
    }
}

// The worker stops at `depth` samples ahead; a cancel wakes it from that wait, the
// samples decoded ahead are dropped and the inner reader is cancelled.
TEST(ReadAheadReader, CancelStopsAWorkerWaitingOnAFullQueue) {
    Started s = start(scripted(100), 1);
    ASSERT_NE(s.reader->copyNextSampleBuffer(), nullptr);
    s.reader->cancelReading();
    EXPECT_EQ(s.reader->status(), ReaderStatus::cancelled);
    EXPECT_EQ(s.reader->copyNextSampleBuffer(), nullptr);
    EXPECT_EQ(s.log->cancels, 1);
    // One handed out, one queued, one decoded while waiting for room.
    EXPECT_LE(s.log->delivered, 3u);
}

TEST(ReadAheadReader, GoingAwayMidTrackStopsTheWorker) {
    Started s = start(scripted(100), 2);
    ASSERT_NE(s.reader->copyNextSampleBuffer(), nullptr);
    s.reader.reset();
    EXPECT_LE(s.log->delivered, 4u);
}

TEST(ReadAheadReader, AReaderThatCannotStartStartsNoWorker) {
    test::FakeReader inner = scripted(3);
    inner.startFailure = "no decoder";
    ReadAheadReader reader(std::make_unique<test::FakeReader>(inner), 2);
    EXPECT_FALSE(reader.startReading());
    EXPECT_EQ(reader.status(), ReaderStatus::failed);
    EXPECT_EQ(reader.error(), "no decoder");
    EXPECT_EQ(reader.copyNextSampleBuffer(), nullptr);
    reader.cancelReading();
}

}  // namespace
}  // namespace tavrino
