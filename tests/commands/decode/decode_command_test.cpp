/*
 * Runs the decode command in-process on a made-up media layer and checks the bytes it puts on
 * descriptor 1 and the error it ends with. A FakeMovie supplies the file, the track and the
 * scripted readers, which have to be set before decode() is called; its Outcome keeps output and
 * error side by side, since a failed run may already have written good frames. The tests compare
 * the parsed stream with the pictures the readers played, and use reader logs and lock counts to
 * see how the media layer was treated. Failures are sorted by when they strike: before the header,
 * right after it, or between frames.
 */
#include "commands/decode/decode_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/descriptor_redirect.h"
#include "support/frame_stream.h"
#include "media/pixel_formats.h"
#include "support/fake_reading.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using media::Time;
using test::FakeReader;
using test::FakeSample;
using test::MemoryPixelBuffer;

constexpr uint32_t nv12 = media::pixel_format::nv12VideoRange;

// Output and error can both be filled. The output is kept raw, so a test can also check that
// nothing was written, and stream() parses it afresh on each call.
struct Outcome {
    std::string out;
    std::string error;
    test::ParsedStream stream() const { return test::parseStream(out); }
};

// A movie file that exists on disk (so inspection may open it) and whose contents the
// fake media layer makes up: one 4x2 H.264 track at timescale 12800, 25 fps.
class FakeMovie {
public:
    explicit FakeMovie(int32_t width = 4, int32_t height = 2) {
        // The file has to exist for inspection to go ahead, but its text is irrelevant: everything
        // about the movie comes from the fake asset.
        test::writeFile(path, "not looked at");
        videoTrack = services.asset->addVideoTrack(
            test::videoTrack(test::videoDescription(media::fourCharCode("avc1"), width, height)));
    }

    // Scripts the readers the asset hands out, in order; keeps their logs.
    void readers(std::vector<FakeReader> scripted) {
        // The logs are collected first, because the next line moves the readers away. A test that
        // sets readerFactory directly leaves `logs` empty and must not index it.
        for (const FakeReader& reader : scripted) logs.push_back(reader.log);
        services.asset->readerFactory = test::scriptedReaders(std::move(scripted));
    }

    Outcome decode(std::vector<std::string> words) {
        // The path goes in front of the options; decodeWords takes the words as they are, for a
        // run that names no file.
        words.insert(words.begin(), path);
        return decodeWords(words);
    }

    Outcome decodeWords(const std::vector<std::string>& words) {
        Outcome outcome;
        // While this object lives, descriptor 1 is redirected, so no assertion may run in this
        // scope: its text would be mixed into the output under test.
        test::DescriptorRedirect capture(1, "");
        try {
            tavrino::decode(Arguments::parse(words), services);
        } catch (const std::exception& error) {
            // Caught here so that whatever was written before the failure can still be read below.
            outcome.error = error.what();
        }
        outcome.out = capture.contents();
        return outcome;
    }

    // Comes before `path`, which is made from it during initialisation.
    test::TempDir dir;
    std::string path = dir.file("movie.mp4");
    test::FakeMediaServices services;
    media::Track videoTrack;
    std::vector<std::shared_ptr<test::ReaderLog>> logs;
};

// Picture n of a 25 fps track: pts n/25 s, duration 1/25 s, recognisable content.
FakeSample picture(int64_t n, int64_t width = 4, int64_t height = 2, size_t lumaStride = 0, size_t chromaStride = 0,
                   uint32_t format = nv12) {
    FakeSample sample;
    sample.pts = Time::make(n, 25);
    sample.dur = Time::make(1, 25);
    // Copies of the sample share this buffer. That lets a test hand a copy to a reader and
    // afterwards read the lock counts and planes from its own.
    sample.picture = std::make_shared<MemoryPixelBuffer>(format, width, height, lumaStride, chromaStride);
    // The seed differs from picture to picture, so frames that were swapped or repeated show up as
    // differing payloads.
    sample.picture->fillPattern(static_cast<uint32_t>(n + 1));
    return sample;
}

// It has a time but no picture, as a reader may deliver; such a sample must not become a frame or
// count towards a limit.
FakeSample withoutPicture(int64_t n) {
    FakeSample sample;
    sample.pts = Time::make(n, 25);
    return sample;
}

FakeReader playing(std::vector<FakeSample> samples) {
    FakeReader reader;
    reader.samples = std::move(samples);
    return reader;
}

// A scripted reader that fails like `reader` but gives no description of the failure.
class UndescribedReader final : public media::AssetReader {
public:
    // Wraps a reader and passes every call through except error(), so the command sees a failed
    // status with no reason attached and has to use its fallback text.
    explicit UndescribedReader(FakeReader reader) : inner_(std::move(reader)) {}
    bool addVideoOutput(const media::Track& t, const media::VideoOutputSettings& s) override {
        return inner_.addVideoOutput(t, s);
    }
    bool addAudioOutput(const media::Track& t, const media::PcmOutputSettings& s) override {
        return inner_.addAudioOutput(t, s);
    }
    bool startReading() override { return inner_.startReading(); }
    media::SampleRef copyNextSampleBuffer() override { return inner_.copyNextSampleBuffer(); }
    void cancelReading() override { inner_.cancelReading(); }
    media::ReaderStatus status() const override { return inner_.status(); }
    std::optional<std::string> error() const override { return std::nullopt; }

private:
    FakeReader inner_;
};

// The lambda keeps its own copy of the script and builds a new reader from it on each call, so the
// script is not used up.
test::ReaderFactory withoutDescription(const FakeReader& reader) {
    return [reader] { return std::make_unique<UndescribedReader>(reader); };
}

std::string bytes(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

TEST(DecodeCommand, WritesHeaderThenEveryPictureWithConvertedTimes) {
    FakeMovie movie;
    // Padded rows must pack to the same payload as tight ones.
    std::vector<FakeSample> samples{picture(0), picture(1, 4, 2, 64, 32), picture(2, 4, 2, 5, 0)};
    // A copy of the list is played; the original stays here to be compared with the payloads
    // below.
    movie.readers({playing(samples)});

    const Outcome outcome = movie.decode({});
    ASSERT_EQ(outcome.error, "");
    const test::ParsedStream stream = outcome.stream();
    ASSERT_TRUE(stream.complete);
    const Json header = stream.header;
    EXPECT_EQ(header.size(), 16u);
    EXPECT_EQ(header["width"], 4);
    EXPECT_EQ(header["height"], 2);
    EXPECT_EQ(header["format"], "nv12");
    EXPECT_EQ(header["timescale"], 12800);
    EXPECT_EQ(header["frames"], 25);
    EXPECT_EQ(header["codec"], "avc1");
    EXPECT_TRUE(header["audio"].is_null());

    ASSERT_EQ(stream.frames.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        const test::StreamFrame& frame = stream.frames[n];
        // One frame lasts 1/25 s, which at the track's timescale is 12800 / 25 = 512 ticks, so the
        // three pictures start at 0, 512 and 1024.
        EXPECT_EQ(frame.pts, static_cast<int64_t>(n) * 512);
        EXPECT_EQ(frame.duration, 512);
        EXPECT_EQ(frame.length, 12u);  // 4x2 luma + one row of two chroma pairs
        EXPECT_EQ(frame.payload, bytes(samples[n].picture->packedPlanes())) << "frame " << n;
        const MemoryPixelBuffer& buffer = *samples[n].picture;
        // Each picture is locked once, unlocked once in the matching way, and its planes are not
        // touched outside the lock.
        EXPECT_EQ(buffer.locks, 1);
        EXPECT_EQ(buffer.unlocks, 1);
        EXPECT_EQ(buffer.mismatchedUnlocks, 0);
        EXPECT_EQ(buffer.unlockedAccesses, 0);
    }
    ASSERT_EQ(movie.logs[0]->videoSettings.size(), 1u);
    EXPECT_EQ(movie.logs[0]->videoSettings[0].pixelFormat, nv12);
    // Reading to the natural end of the track needs no cancel; that is kept for stopping early.
    EXPECT_EQ(movie.logs[0]->cancels, 0);
}

TEST(DecodeCommand, OddSizesPackTheLastChromaColumnAndRow) {
    FakeMovie movie(3, 3);
    const uint32_t p010 = media::pixel_format::p010VideoRange;
    // The same size once with rows padded to 16 bytes and once with a stride argument of 0. Chroma
    // is halved rounding up, so 3 columns give 2 pairs of 4 bytes and 3 rows give 2 rows: 3 * 6 +
    // 2 * 8 = 34 bytes for both.
    std::vector<FakeSample> samples{picture(0, 3, 3, 16, 16, p010), picture(1, 3, 3, 0, 0, p010)};
    movie.readers({playing(samples)});
    const Outcome outcome = movie.decode({"--format", "p010le"});
    ASSERT_EQ(outcome.error, "");
    const test::ParsedStream stream = outcome.stream();
    ASSERT_EQ(stream.frames.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(stream.frames[n].length, 34u);  // 3 rows of 6 bytes, 2 rows of 8
        EXPECT_EQ(stream.frames[n].payload, bytes(samples[n].picture->packedPlanes()));
    }
    EXPECT_EQ(stream.header["format"], "p010le");
    EXPECT_EQ(movie.logs[0]->videoSettings[0].pixelFormat, media::pixel_format::p010VideoRange);
}

TEST(DecodeCommand, FrameLimitCancelsTheReaderAndSkipsSamplesWithoutPictures) {
    struct Case {
        std::string limit;
        size_t frames;
        int cancels;
    };
    // Zero and negative limits mean no limit, and 9 is more than the three pictures there are, so
    // those runs reach the end and cancel nothing.
    for (const Case& c : {Case{"2", 2, 1}, Case{"1", 1, 1}, Case{"0", 3, 0}, Case{"-4", 3, 0}, Case{"9", 3, 0}}) {
        FakeMovie movie;
        movie.readers({playing({withoutPicture(0), picture(0), withoutPicture(1), picture(1), picture(2)})});
        const Outcome outcome = movie.decode({"--max-frames", c.limit});
        ASSERT_EQ(outcome.error, "") << c.limit;
        EXPECT_EQ(outcome.stream().frames.size(), c.frames) << c.limit;
        EXPECT_EQ(movie.logs[0]->cancels, c.cancels) << c.limit;
        // Copies count the samples without pictures too: reaching two frames takes empty, 0,
        // empty, 1, which is 4 reads, and reaching one takes 2.
        if (c.cancels) {
            // Nothing is asked of the reader once the limit is reached.
            EXPECT_EQ(movie.logs[0]->copies, c.frames == 2 ? 4u : 2u) << c.limit;
        }
    }
}

TEST(DecodeCommand, ReaderFailingMidTrackKeepsEarlierFrames) {
    // The same failure with and without a reason, to pin both the passed-on text and the fallback.
    for (const bool described : {true, false}) {
        FakeMovie movie;
        FakeReader reader = playing({picture(0), picture(1)});
        reader.failure = "corrupt slice";
        if (described)
            movie.readers({reader});
        else
            movie.services.asset->readerFactory = withoutDescription(reader);
        const Outcome outcome = movie.decode({});
        const test::ParsedStream stream = outcome.stream();
        EXPECT_EQ(stream.header.size(), 16u);
        EXPECT_EQ(stream.frames.size(), 2u);
        // The failure is raised after whole frames, so the stream still parses to its end with no
        // frame cut short.
        EXPECT_TRUE(stream.complete);
        EXPECT_EQ(outcome.error, described ? "video decode failed: corrupt slice" : "video decode failed: unknown error");
    }
}

// A reader that decodes ahead and has met a damaged frame past the last one asked for:
// the failure is its status by the time it is cancelled, as with a read-ahead thread
// that got there first.
class FailedAheadReader final : public media::AssetReader {
public:
    // Passes everything to the inner reader except cancelling, which also makes it look failed.
    explicit FailedAheadReader(FakeReader reader) : inner_(std::move(reader)) {}
    bool addVideoOutput(const media::Track& t, const media::VideoOutputSettings& s) override {
        return inner_.addVideoOutput(t, s);
    }
    bool addAudioOutput(const media::Track& t, const media::PcmOutputSettings& s) override {
        return inner_.addAudioOutput(t, s);
    }
    bool startReading() override { return inner_.startReading(); }
    media::SampleRef copyNextSampleBuffer() override { return inner_.copyNextSampleBuffer(); }
    void cancelReading() override {
        // The inner reader is cancelled first and its state overwritten afterwards, so status()
        // says failed whatever the cancel left there.
        inner_.cancelReading();
        inner_.state = media::ReaderStatus::failed;
        inner_.reportedError = "corrupt slice";
    }
    media::ReaderStatus status() const override { return inner_.status(); }
    std::optional<std::string> error() const override { return inner_.error(); }

private:
    FakeReader inner_;
};

TEST(DecodeCommand, FrameLimitReachedSucceedsWhateverTheReaderMetAhead) {
    struct Case {
        std::string limit;
        size_t frames;
        std::string error;
    };
    // The reader plays two pictures and then fails. With a limit of 1 or 2 the command has what it
    // asked for, and the failed status seen after the cancel must not turn the run into an error.
    // With 3 the failure is met while a frame is still wanted.
    const Case cases[] = {
        {"1", 1, ""},
        {"2", 2, ""},
        // Fewer frames than asked for: the failure is the run's.
        {"3", 2, "video decode failed: corrupt slice"},
    };
    for (const Case& c : cases) {
        FakeMovie movie;
        FakeReader reader = playing({picture(0), picture(1)});
        reader.failure = "corrupt slice";
        movie.services.asset->readerFactory = [reader] { return std::make_unique<FailedAheadReader>(reader); };
        const Outcome outcome = movie.decode({"--max-frames", c.limit});
        EXPECT_EQ(outcome.error, c.error) << c.limit;
        EXPECT_EQ(outcome.stream().frames.size(), c.frames) << c.limit;
    }
}

TEST(DecodeCommand, PictureProblemsStopAfterTheFramesAlreadyWritten) {
    struct Case {
        std::string name;
        FakeSample second;
        std::string error;
    };
    FakeSample missingPlane = picture(1);
    // Plane 1 is the chroma plane of nv12, so the luma plane is there and the fault appears
    // halfway through the picture.
    missingPlane.picture->missingPlane = 1;
    FakeSample shortRows = picture(1);
    shortRows.picture->rowStride[0] = 3;  // shorter than the 4 bytes a luma row needs
    const Case cases[] = {
        {"size change", picture(1, 6, 2), "frame size changed to 6x2; resolution changes are not supported"},
        {"missing plane", missingPlane, "decoded frame has no plane 1"},
        {"short rows", shortRows, "decoded frame plane 0 is too small"},
    };
    for (const Case& c : cases) {
        FakeMovie movie;
        // The third picture is good and is there to show that the command stops at the bad one
        // instead of skipping it: the stream must hold one frame.
        movie.readers({playing({picture(0), c.second, picture(2)})});
        const Outcome outcome = movie.decode({});
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(outcome.stream().frames.size(), 1u) << c.name;
        // A lock taken on the bad picture has to be released on the error path as well. The case
        // and the reader share the buffer, so its counts can be read here.
        EXPECT_EQ(c.second.picture->locks, c.second.picture->unlocks) << c.name;
    }
}

TEST(DecodeCommand, FirstPictureOfAnotherSizeLeavesOnlyTheHeader) {
    FakeMovie movie;
    // The track is declared as 4x2 and the header promises that size, so even the very first
    // picture is held to it. The header is already out by the time the mismatch is found.
    movie.readers({playing({picture(0, 4, 4)})});
    const Outcome outcome = movie.decode({});
    EXPECT_EQ(outcome.error, "frame size changed to 4x4; resolution changes are not supported");
    EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
}

TEST(DecodeCommand, FailuresBeforeTheHeaderLeaveStandardOutputEmpty) {
    struct Case {
        std::string name;
        // Runs on a fresh movie for each case, before the decode, and changes the one thing the
        // case is about. The lambdas that capture by reference use the readers declared below,
        // which outlive the loop.
        std::function<void(FakeMovie&)> setUp;
        std::vector<std::string> options;
        std::string error;
    };
    FakeReader refusing;
    refusing.acceptsOutputs = false;
    FakeReader notStarting;
    notStarting.startFailure = "no decoder session";
    FakeReader silentStart;
    // The start fails with an empty reason, and the wrapper used in its case hides even that, so
    // the message must fall back to "unknown error".
    silentStart.startFailure = "";
    const Case cases[] = {
        {"refused output", [&](FakeMovie& m) { m.readers({refusing}); }, {}, "cannot read the video track"},
        {"not starting", [&](FakeMovie& m) { m.readers({notStarting}); }, {}, "video decode failed: no decoder session"},
        {"not starting, no reason",
         [&](FakeMovie& m) { m.services.asset->readerFactory = withoutDescription(silentStart); }, {},
         "video decode failed: unknown error"},
        {"no reader", [](FakeMovie&) {}, {}, "cannot make a reader"},
        {"unreadable", [](FakeMovie& m) { m.services.asset->properties.isReadable = false; }, {},
         "Linux cannot read "},
        {"not decodable", [](FakeMovie& m) { m.services.asset->videoProperties[0].isDecodable = false; }, {},
         "Linux has no decoder for the avc1 video in "},
        {"no video", [](FakeMovie& m) { m.services.asset->videoProperties[0].formatDescriptions.clear(); }, {},
         "no video track in "},
        {"bad format", [](FakeMovie&) {}, {"--format", "NV12"},
         "unsupported frame format NV12; use nv12, p010le, rgb24, bgr24, rgba, bgra, rgb48le, gray, "
         "yuv420p, yuv422p, yuv444p, yuv420p10le, yuv422p10le, yuv444p10le, gbrpf32le"},
        {"bad limit", [](FakeMovie&) {}, {"--max-frames", "2x"}, "--max-frames expects an integer"},
        // Matrices that scale or skew have no quarter turn to undo; their effect would be lost.
        {"scaling matrix",
         [](FakeMovie& m) { m.services.asset->videoProperties[0].preferredTransform = {0.5, 0, 0, 1, 0, 0}; },
         {"--upright"}, "--upright cannot show a picture whose display matrix scales or skews it"},
        {"skewing matrix",
         [](FakeMovie& m) { m.services.asset->videoProperties[0].preferredTransform = {0, 1, -1, 0.25, 0, 0}; },
         {"--upright"}, "--upright cannot show a picture whose display matrix scales or skews it"},
        {"no readable pictures",
         [](FakeMovie& m) {
             // Both flags are set because the track is also not decodable; the more exact message
             // about unreadable pictures must win over the one about a missing decoder.
             m.services.asset->videoProperties[0].isDecodable = false;
             m.services.asset->videoProperties[0].hasNoReadablePictures = true;
         },
         {}, "the avc1 video in <path> has no readable pictures"},
    };
    for (const Case& c : cases) {
        FakeMovie movie;
        c.setUp(movie);
        const Outcome outcome = movie.decode(c.options);
        // The path is not known until the movie is made, so the table marks its place in two ways:
        // a trailing space means that it is appended, and <path> is replaced where it stands. The
        // result is then compared as a whole.
        const bool namesPath = c.error.back() == ' ';
        std::string expected = namesPath ? c.error + movie.path : c.error;
        if (const size_t at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, movie.path);
        EXPECT_EQ(outcome.error, expected) << c.name;
        EXPECT_EQ(outcome.out, "") << c.name;
    }
}

TEST(DecodeCommand, PictureTooLargeForOneFrameIsRefusedBeforeTheHeader) {
    // In nv12 this picture takes 65536 * 65536 * 3 / 2 = 6442450944 bytes, more than a 32-bit
    // count can hold.
    FakeMovie movie(65536, 65536);
    movie.readers({playing({})});
    const Outcome outcome = movie.decode({});
    EXPECT_NE(outcome.error, "");
    EXPECT_EQ(outcome.out, "");
    // The size is known from the track, so the refusal comes before the reader is started.
    EXPECT_EQ(movie.logs[0]->starts, 0);
}

TEST(DecodeCommand, WithoutAFileOrWithoutVideo) {
    FakeMovie movie;
    // The words hold options and their values but no file name, so the command has to refuse
    // before it looks at any movie.
    EXPECT_EQ(movie.decodeWords({"--max-frames", "1", "--no-video"}).error, "decode needs a file");

    // No video track needed, no reader made.
    movie.services.asset->videoProperties[0].formatDescriptions.clear();
    // No reader is scripted here, and asking for one would fail with "cannot make a reader", as
    // the table above shows; the empty error proves that none was asked for.
    const Outcome outcome = movie.decode({"--no-video"});
    EXPECT_EQ(outcome.error, "");
    // Compared byte for byte: the keys are in alphabetical order, the slash is written as \/, and
    // the line ends the output, with no frame after it.
    EXPECT_EQ(outcome.out, "{\"audio\":null,\"stream\":\"tavrino-media\\/1\",\"video\":false}\n");
}

}  // namespace
}  // namespace tavrino
