#include "media/ffmpeg/read_ahead_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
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
    // One handed out and one queued; nothing is decoded while the queue is full.
    EXPECT_LE(s.log->delivered, 2u);
}

// Big samples are held by the budget's worth, not by the depth's; one bigger than the
// whole budget still goes through.
TEST(ReadAheadReader, TheByteBudgetBoundsWhatIsHeldAhead) {
    test::FakeReader inner = scripted(20);
    for (size_t n = 0; n < inner.samples.size(); ++n) inner.samples[n].data.emplace(n == 5 ? 9000 : 1000, uint8_t(n));
    Started s{inner.log, std::make_unique<ReadAheadReader>(std::make_unique<test::FakeReader>(inner), 8, 2500)};
    ASSERT_TRUE(s.reader->addAudioOutput({1, media::MediaType::audio}, {}));
    ASSERT_TRUE(s.reader->startReading());
    ASSERT_NE(s.reader->copyNextSampleBuffer(), nullptr);
    // One handed out, and the queue stops growing once it holds 2500 bytes.
    EXPECT_LE(s.log->delivered, 4u);
    size_t count = 1;
    while (media::SampleRef sample = s.reader->copyNextSampleBuffer()) {
        EXPECT_EQ(sample->bytes().size(), count == 5 ? 9000u : 1000u);
        ++count;
    }
    EXPECT_EQ(count, 20u);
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

// An inner reader whose next sample never comes until it is told to give up (a long
// run of packets of other tracks, say): the worker is inside it when the cancel comes.
class EndlessReader final : public media::AssetReader {
public:
    explicit EndlessReader(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
    bool addVideoOutput(const media::Track&, const media::VideoOutputSettings&) override { return true; }
    bool addAudioOutput(const media::Track&, const media::PcmOutputSettings&) override { return true; }
    bool startReading() override { return true; }
    media::SampleRef copyNextSampleBuffer() override {
        *state_ = 1;
        // Bounded, so that a reader that is never told does not hang the test run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (*state_ != 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return nullptr;
    }
    void cancelReading() override {}
    void abandon() override { *state_ = 2; }
    ReaderStatus status() const override { return ReaderStatus::reading; }
    std::optional<std::string> error() const override { return std::nullopt; }

private:
    std::shared_ptr<std::atomic<int>> state_;
};

TEST(ReadAheadReader, ACancelCutsShortTheReadInProgress) {
    auto state = std::make_shared<std::atomic<int>>(0);
    ReadAheadReader reader(std::make_unique<EndlessReader>(state), 2);
    ASSERT_TRUE(reader.addVideoOutput({0, media::MediaType::video}, {}));
    ASSERT_TRUE(reader.startReading());
    while (*state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reader.cancelReading();
    // Told to give up, not waited out.
    EXPECT_EQ(*state, 2);
    EXPECT_EQ(reader.copyNextSampleBuffer(), nullptr);
}

}  // namespace
}  // namespace tavrino
