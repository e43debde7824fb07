#include "commands/decode/time_range.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/helper_error.h"
#include "support/fake_reading.h"

namespace tavrino {
namespace {

using media::Time;
using test::FakeReader;
using test::FakeSample;

Arguments words(const std::vector<std::string>& tokens) { return Arguments::parse(tokens); }

TEST(DecodeRangeOptions, ReadsSecondsToTheTickAndRefusesWhatIsNotARange) {
    const DecodeRange both = DecodeRange::fromArguments(words({"--start", "0.04", "--end", "1e1"}));
    ASSERT_TRUE(both.start && both.end);
    EXPECT_EQ(media::compare(*both.start, Time::make(1, 25)), 0);  // 0.04 exactly, not the nearest double
    EXPECT_EQ(media::compare(*both.end, Time::make(10, 1)), 0);
    EXPECT_TRUE(DecodeRange::fromArguments(words({})).whole());
    EXPECT_FALSE(DecodeRange::fromArguments(words({"--end", "-1"})).start);
    // Far past any movie is no error: the range is simply empty.
    EXPECT_NO_THROW(DecodeRange::fromArguments(words({"--start", "1e300"})));
    // On the ticks of a video track, six decimals name a frame time exactly.
    const DecodeRange ticks = DecodeRange::fromArguments(words({"--start", "1.034367", "--end", "2.0000001"}), 30000);
    EXPECT_EQ(media::compare(*ticks.start, Time::make(31031, 30000)), 0);
    EXPECT_EQ(media::compare(*ticks.end, Time::make(2, 1)), 0);

    struct Case {
        std::vector<std::string> tokens;
        std::string message;
    };
    const Case refused[] = {
        {{"--start", ""}, "--start expects a number"},
        {{"--start", "-inf"}, "--start expects a finite number of seconds"},
        {{"--end", "NAN"}, "--end expects a finite number of seconds"},
        {{"--start", "1", "--end", "1.0"}, "--end must be after --start"},
        {{"--start", "1", "--end", "-3"}, "--end must be after --start"},
    };
    for (const Case& c : refused) {
        try {
            DecodeRange::fromArguments(words(c.tokens));
            ADD_FAILURE() << c.message << " not raised";
        } catch (const HelperError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// A range narrower than a tick is still a range: it keeps the picture shown at its start
// rather than rounding to nothing after the check that it is not empty.
TEST(DecodeRangeOptions, RangesNarrowerThanATickKeepThePictureAtTheirStart) {
    struct Case {
        std::string start, end;
        int32_t timescale;
    };
    const Case cases[] = {{"0.04", "0.0400001", 12800}, {"0.04", "0.040001", 25}, {"1.0000001", "1.0000002", 30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + " " + c.end);
        const DecodeRange range = DecodeRange::fromArguments(words({"--start", c.start, "--end", c.end}), c.timescale);
        ASSERT_TRUE(range.start && range.end);
        EXPECT_LT(media::compare(*range.start, *range.end), 0);
        // The picture of one tick's length that starts where the range does.
        const Time shown = *range.start;
        EXPECT_FALSE(range.endsBefore(shown, Time::make(1, c.timescale)));
        EXPECT_FALSE(range.startsAfter(shown));
    }
}

TEST(DecodeRangeOptions, PicturesOverlapAndSamplesAreCutAtTheSampleFrame) {
    const DecodeRange range{Time::make(1, 1), Time::make(2, 1)};
    const Time frame = Time::make(1, 25);
    EXPECT_TRUE(range.endsBefore(Time::make(24, 25), frame));    // ends exactly at the start
    EXPECT_FALSE(range.endsBefore(Time::make(49, 50), frame));   // shown across the start
    EXPECT_TRUE(range.endsBefore(Time::make(99, 100), Time::invalid()));  // an instant before
    EXPECT_FALSE(range.endsBefore(Time::make(1, 1), Time::invalid()));   // an instant at the start
    EXPECT_TRUE(range.startsAfter(Time::make(2, 1)));
    EXPECT_FALSE(range.startsAfter(Time::make(49, 25)));

    // 100 sample frames at 100 Hz from 0.95 s: the 5 before 1 s are cut, and so is
    // everything from 2 s on.
    EXPECT_EQ(range.pcmWindow(Time::make(95, 100), 100), std::make_pair(int64_t{5}, int64_t{100}));
    EXPECT_EQ(range.pcmWindow(Time::make(150, 100), 100), std::make_pair(int64_t{0}, int64_t{50}));
    EXPECT_EQ(range.pcmWindow(Time::make(300, 100), 10), std::make_pair(int64_t{0}, int64_t{0}));
    // A start between two sample frames keeps the later one.
    const DecodeRange between{Time::make(1001, 100000), std::nullopt};
    EXPECT_EQ(between.pcmWindow(Time::make(0, 100), 10), std::make_pair(int64_t{2}, int64_t{10}));
}

// A reader that can be asked to start late, as a seeking platform reader can.
class SeekingReader final : public media::AssetReader {
public:
    SeekingReader(FakeReader inner, std::shared_ptr<std::vector<Time>> starts)
        : inner_(std::move(inner)), starts_(std::move(starts)) {}
    bool addVideoOutput(const media::Track& track, const media::VideoOutputSettings& settings) override {
        return inner_.addVideoOutput(track, settings);
    }
    bool addAudioOutput(const media::Track& track, const media::PcmOutputSettings& settings) override {
        return inner_.addAudioOutput(track, settings);
    }
    bool setStartTime(Time start) override {
        starts_->push_back(start);
        return true;
    }
    bool startReading() override { return inner_.startReading(); }
    media::SampleRef copyNextSampleBuffer() override { return inner_.copyNextSampleBuffer(); }
    void cancelReading() override { inner_.cancelReading(); }
    media::ReaderStatus status() const override { return inner_.status(); }
    std::optional<std::string> error() const override { return inner_.error(); }

private:
    FakeReader inner_;
    std::shared_ptr<std::vector<Time>> starts_;
};

FakeReader pictures(const std::vector<int>& frames) {
    FakeReader reader;
    for (int frame : frames) {
        FakeSample sample;
        sample.pts = Time::make(frame, 10);
        sample.dur = Time::make(1, 10);
        reader.samples.push_back(sample);
    }
    return reader;
}

// Reads everything a range reader of `readers` (handed out in order) delivers, as frame
// numbers at 10 per second.
struct RangeRun {
    std::vector<int64_t> frames;
    std::vector<Time> starts;
    media::ReaderStatus status = media::ReaderStatus::unknown;
    int readersMade = 0;
};

RangeRun run(const DecodeRange& range, std::vector<FakeReader> readers) {
    auto asset = std::make_shared<test::FakeAsset>();
    auto starts = std::make_shared<std::vector<Time>>();
    auto made = std::make_shared<int>(0);
    auto queue = std::make_shared<std::vector<FakeReader>>(std::move(readers));
    asset->readerFactory = [queue, starts, made]() -> std::unique_ptr<media::AssetReader> {
        FakeReader next = queue->at(size_t(*made));
        ++*made;
        return std::make_unique<SeekingReader>(std::move(next), starts);
    };
    std::unique_ptr<media::AssetReader> reader = makeRangeReader(*asset, range);
    EXPECT_TRUE(reader->addVideoOutput({0, media::MediaType::video}, {}));
    EXPECT_TRUE(reader->startReading());
    RangeRun result;
    while (media::SampleRef sample = reader->copyNextSampleBuffer()) result.frames.push_back(sample->presentationTime().value);
    result.starts = *starts;
    result.status = reader->status();
    result.readersMade = *made;
    return result;
}

TEST(RangeReader, DropsPicturesOutsideTheRangeAndStartsOverWhenTheSeekWentTooFar) {
    const DecodeRange range{Time::make(25, 100), Time::make(55, 100)};  // 0.25 s to 0.55 s

    // Landed on the keyframe at 0.1 s: 0.1 and 0.2 are decoded but not delivered; 0.6 ends it.
    RangeRun landed = run(range, {pictures({1, 2, 3, 4, 5, 6, 7, 8})});
    EXPECT_EQ(landed.frames, (std::vector<int64_t>{2, 3, 4, 5}));
    ASSERT_EQ(landed.starts.size(), 1u);
    EXPECT_EQ(media::compare(landed.starts[0], Time::make(1, 4)), 0);
    EXPECT_EQ(landed.status, media::ReaderStatus::completed);
    EXPECT_EQ(landed.readersMade, 1);

    // Landed after the start (0.3 s): the first frames would be missing, so the track
    // is read again from its beginning, without a start time.
    RangeRun late = run(range, {pictures({3, 4, 5, 6}), pictures({0, 1, 2, 3, 4, 5, 6})});
    EXPECT_EQ(late.frames, (std::vector<int64_t>{2, 3, 4, 5}));
    EXPECT_EQ(late.starts.size(), 1u);
    EXPECT_EQ(late.readersMade, 2);

    // Nothing in the range: a track that simply ends.
    RangeRun past = run(DecodeRange{Time::make(5, 1), std::nullopt}, {pictures({40, 41, 42})});
    EXPECT_TRUE(past.frames.empty());
    EXPECT_EQ(past.status, media::ReaderStatus::completed);
}

TEST(RangeReader, AudioIsReadFromTheBeginningAndCutAtTheSampleFrame) {
    // 10 stereo 16-bit frames per sample at 100 Hz; the range is 0.13 s to 0.27 s.
    FakeReader reader;
    for (int at : {0, 10, 20, 30}) {
        FakeSample sample;
        sample.pts = Time::make(at, 100);
        std::vector<uint8_t> bytes;
        for (int frame = 0; frame < 10; ++frame)
            for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(at + frame));
        sample.data = bytes;
        sample.format = test::audioDescription(media::fourCharCode("lpcm"), 100, 2);
        reader.samples.push_back(sample);
    }
    auto asset = std::make_shared<test::FakeAsset>();
    auto starts = std::make_shared<std::vector<Time>>();
    asset->readerFactory = [reader, starts]() -> std::unique_ptr<media::AssetReader> {
        return std::make_unique<SeekingReader>(reader, starts);
    };
    std::unique_ptr<media::AssetReader> range =
        makeRangeReader(*asset, DecodeRange{Time::make(13, 100), Time::make(27, 100)});
    ASSERT_TRUE(range->addAudioOutput({1, media::MediaType::audio}, {}));
    ASSERT_TRUE(range->startReading());
    // No seek: samples decoded after one may differ from the whole track's.
    EXPECT_TRUE(starts->empty());

    std::vector<int> frames;
    std::vector<int64_t> times;
    while (media::SampleRef sample = range->copyNextSampleBuffer()) {
        times.push_back(sample->presentationTime().value);
        const std::span<const uint8_t> bytes = sample->bytes();
        for (size_t at = 0; at < bytes.size(); at += 4) frames.push_back(bytes[at]);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{13, 20}));
    std::vector<int> expected;
    for (int frame = 13; frame < 27; ++frame) expected.push_back(frame);
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(range->status(), media::ReaderStatus::completed);
}

}  // namespace
}  // namespace tavrino
