/*
 * Runs the encode command in-process against fake media services and checks what it asks of the
 * writer, what it prints, how it fails and what happens to the output file. A test scripts the
 * fake writer and, where there is sound, a fake reader. It then passes option tokens and a byte
 * stream made of a header line and frames through runEncode, which swaps descriptors 0 and 1 for
 * the duration of the call. Scripting has to come before the run, since the command does all its
 * work inside that one call. Afterwards the test reads the result and the calls, settings and
 * times recorded by the writer.
 */
#include "commands/encode/encode_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/helper_error.h"
#include "base/json.h"
#include "support/descriptor_redirect.h"
#include "support/frame_stream.h"
#include "media/pixel_formats.h"
#include "media/platform_error.h"
#include "support/fake_reading.h"
#include "support/fake_writing.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::DescriptorRedirect;
using test::FakeMediaServices;
using test::FakeWriter;
using test::frameBytes;
using test::headerLine;
using test::patternPayload;

// Outcome of one run, gathered while the descriptors are still redirected so that a test can check
// it afterwards.
struct EncodeRun {
    // Stays empty when the command returns normally. Comparing it directly with a string therefore
    // also fails for a run that raised nothing.
    std::optional<std::string> error;
    std::string out;
    // Bytes of the input that the command left unconsumed, which lets tests prove how far it had
    // read when it stopped.
    off_t unread = 0;
};

// Runs the command with `input` on standard input, capturing standard output.
EncodeRun runEncode(FakeMediaServices& services, const std::vector<std::string>& tokens, const std::string& input) {
    EncodeRun run;
    DescriptorRedirect in(0, input);
    DescriptorRedirect out(1, "");
    // Parsing sits inside the try as well, so a bad option is captured like a failure of the
    // encoding itself. An exception of another type is not caught here and reaches GoogleTest as a
    // test failure.
    try {
        encode(Arguments::parse(tokens), services);
    } catch (const HelperError& error) {
        run.error = error.description();
    } catch (const media::PlatformError& error) {
        run.error = error.description();
    }
    // Both values come from the redirect objects, so they must be taken before those go out of
    // scope at the return.
    run.out = out.contents();
    run.unread = in.remaining();
    return run;
}

// Builds one frame of 8-bit 4:2:0 data: a full-size luma plane, then interleaved chroma pairs at
// half size, rounded up for odd dimensions. For 4x2 that is 8 + 2 * 2 * 1 = 12 bytes. Different
// seeds let a test tell one frame from another.
std::vector<uint8_t> payload(int64_t width, int64_t height, uint32_t seed) {
    return patternPayload(size_t(width * height + (width + 1) / 2 * 2 * ((height + 1) / 2)), seed);
}

// Gives each test its own directory, services and writer, so scripted answers and recorded calls
// do not carry over between cases. The constructor body runs after the member initialisers, so the
// writer already exists when it is handed to the services.
struct CommandFixture {
    CommandFixture() { test::useWriter(services, writer); }

    // Puts the required options first and the test's own after them. Tests that pass --codec hevc
    // rely on the later value overriding the h264 given here.
    EncodeRun run(std::vector<std::string> extra, const std::string& input) {
        std::vector<std::string> tokens = {"--output", output, "--codec", "h264"};
        tokens.insert(tokens.end(), extra.begin(), extra.end());
        return runEncode(services, tokens, input);
    }

    // Must be declared before output, whose initialiser asks it for a path. Members are destroyed
    // in reverse order, so the directory also outlives the writer and the services.
    test::TempDir directory;
    std::string output = directory.file("movie.mp4");
    FakeMediaServices services;
    // Held here as well as given to the services, so a test can script it before the run and
    // inspect its records after the command has returned.
    std::shared_ptr<FakeWriter> writer = std::make_shared<FakeWriter>();
};

// Two 4x2 frames of 20 ticks at timescale 600, so each lasts 1/30 s. With the default start they
// cover 1000 to 1020 and 1020 to 1040; audio tests pass 0 so that both inputs begin together.
std::string twoFrames(int64_t firstPts = 1000) {
    return headerLine(4, 2, {{"timescale", 600}}) + frameBytes(firstPts, 20, payload(4, 2, 1)) +
           frameBytes(firstPts + 20, 20, payload(4, 2, 2));
}

TEST(EncodeCommand, ConfiguresTheWriterFeedsTheFramesAndReports) {
    CommandFixture f;
    test::writeFile(f.output, "an old movie");

    const EncodeRun run = f.run({}, twoFrames());

    // The streamed dereference is evaluated only when the assertion fails, and then the optional
    // holds a value.
    ASSERT_FALSE(run.error) << *run.error;
    EXPECT_EQ(f.writer->calls, (std::vector<std::string>{"makeWriter", "addVideoTrack", "startWriting",
                                                         "startSession", "endVideo", "finish"}));
    // The movie is written beside the output and takes its place once finished.
    const std::filesystem::path beside(f.writer->path);
    EXPECT_EQ(beside.parent_path(), std::filesystem::path(f.output).parent_path());
    EXPECT_EQ(beside.filename().string().rfind(".movie.mp4.", 0), 0u) << beside;
    EXPECT_EQ(beside.extension(), ".part");
    EXPECT_FALSE(std::filesystem::exists(beside));
    // The old content has to be gone after a successful run, which together with the vanished
    // .part file shows that the new movie took its place.
    EXPECT_NE(test::readFile(f.output), "an old movie");
    EXPECT_EQ(f.writer->fileType, media::FileType::mpeg4);
    EXPECT_EQ(f.writer->optimizeForNetwork, true);
    ASSERT_EQ(f.writer->videoQuestions.size(), 2u);  // asked again even after a yes
    const auto& settings = *f.writer->videoSettings;
    EXPECT_EQ(settings.codec, media::VideoCodecType::h264);
    EXPECT_EQ(settings.width, 4);
    EXPECT_EQ(settings.height, 2);
    // No --quality was passed, so this is the command's default. A bit rate is absent because the
    // writer accepted the quality setting at the first question.
    EXPECT_EQ(settings.compression.quality, 0.7);
    EXPECT_FALSE(settings.compression.averageBitRate);
    EXPECT_FALSE(settings.compression.expectedSourceFrameRate);
    EXPECT_FALSE(settings.compression.profileLevel);
    EXPECT_FALSE(settings.color);  // the header has no colour
    EXPECT_EQ(f.writer->sourceAttributes->pixelFormat, media::pixel_format::nv12VideoRange);
    EXPECT_EQ(f.writer->sourceAttributes->width, 4);
    EXPECT_TRUE(f.writer->transform->isIdentity());
    // The timeline starts at the first frame's own time and ends after the last frame.
    EXPECT_EQ(media::compare(*f.writer->sessionStart, media::Time::make(1000, 600)), 0);
    EXPECT_EQ(media::compare(*f.writer->sessionEnd, media::Time::make(1040, 600)), 0);
    EXPECT_EQ(f.writer->payloads.size(), 2u);
    EXPECT_EQ(f.writer->payloads[1], payload(4, 2, 2));

    EXPECT_EQ(Json::parse(run.out), (Json{{"codec", "h264"}, {"frames", 2}, {"hdr", ""}, {"output", f.output}}));
    EXPECT_EQ(run.out.back(), '\n');
}

TEST(EncodeCommand, ChoosesQuickTimeForMovInAnyCase) {
    CommandFixture f;
    f.output = f.directory.file("movie.MoV");
    ASSERT_FALSE(f.run({}, twoFrames()).error);
    EXPECT_EQ(f.writer->fileType, media::FileType::quickTimeMovie);
}

// The command puts its settings to the writer twice. If the first answer is no and no bit rate was
// given, the second question carries a computed bit rate instead of the quality. With a bit rate
// given, the second question keeps the settings as they were.
TEST(EncodeCommand, FallsBackToABitRateOnlyWhenNoneWasGiven) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        int64_t width, height;
        Json extra;
        // Used up in order, one per question. The cases that leave it empty expect the settings to
        // be accepted.
        std::deque<bool> answers;
        std::optional<int64_t> askedBitRate;   // of the second question
        std::optional<double> askedQuality;    // of the second question
        std::string message;
    };
    // The first expected rate equals 1920 * 1080 * 30 * 0.12 = 7464960. At 320x240 the same
    // formula would give 276480 even at 30 fps, yet 500000 is expected, so small pictures get a
    // higher rate than the formula yields. A bit rate of 0 counts as not given and still triggers
    // the fallback, while -5 blocks it and leaves the quality at 0.7. Quality is clamped to the
    // range 0 to 1.
    const std::vector<Case> cases = {
        {"1080p at 30 fps", {}, 1920, 1080, {{"fps", 30}}, {false, true}, 7464960, std::nullopt,
         "no frames were received"},
        {"small at no fps", {"--bitrate", "0"}, 320, 240, Json::object(), {false, true}, 500000, std::nullopt,
         "no frames were received"},
        {"refused again", {}, 320, 240, Json::object(), {false, false}, 500000, std::nullopt,
         "Linux cannot encode H264 at 320x240"},
        {"negative bit rate", {"--bitrate", "-5"}, 320, 240, Json::object(), {false, false}, std::nullopt, 0.7,
         "Linux cannot encode H264 at 320x240"},
        {"given bit rate", {"--bitrate", "2000000"}, 320, 240, Json::object(), {false, false}, 2000000, std::nullopt,
         "Linux cannot encode H264 at 320x240"},
        {"quality clamped", {"--quality", "1.5"}, 320, 240, Json::object(), {}, std::nullopt, 1.0,
         "no frames were received"},
        {"quality raised", {"--quality", "-2"}, 320, 240, Json::object(), {}, std::nullopt, 0.0,
         "no frames were received"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        f.writer->videoAnswers = c.answers;
        // The stream is a header with no frames, so every case ends in an error. Receiving "no
        // frames were received" means the settings were accepted; the other message means that
        // both questions were answered with no.
        const EncodeRun run = f.run(c.options, headerLine(c.width, c.height, c.extra));
        ASSERT_TRUE(run.error);
        EXPECT_EQ(*run.error, c.message);
        ASSERT_EQ(f.writer->videoQuestions.size(), 2u);
        const auto& asked = f.writer->videoQuestions[1].compression;
        EXPECT_EQ(asked.averageBitRate, c.askedBitRate);
        EXPECT_EQ(asked.quality, c.askedQuality);
    }
}

TEST(EncodeCommand, NamesHdrAndSizeWhenTheSettingsAreRefused) {
    CommandFixture f;
    f.writer->videoAnswers = {false, false};
    // The p010le format is needed to get this far, because HDR with other frames is turned down at
    // the header, before the writer is asked anything.
    const EncodeRun run = f.run({"--codec", "hevc", "--hdr", "HLG"}, headerLine(3840, 2160, {{"format", "p010le"}}));
    EXPECT_EQ(run.error, "Linux cannot encode HEVC HLG at 3840x2160");
}

TEST(EncodeCommand, HdrAsksForMain10WithBt2020AndTenBitBuffers) {
    CommandFixture f;
    const EncodeRun run = f.run({"--codec", "hevc", "--hdr", "PQ"},
                          headerLine(4, 2, {{"format", "p010le"}, {"full_range", true}, {"fps", 25}}) +
                              frameBytes(0, 0, patternPayload(24, 1)));
    ASSERT_FALSE(run.error) << *run.error;
    const auto& settings = *f.writer->videoSettings;
    EXPECT_EQ(settings.codec, media::VideoCodecType::hevc);
    EXPECT_EQ(settings.compression.profileLevel, std::string(media::profileLevelHEVCMain10Auto));
    EXPECT_EQ(settings.compression.expectedSourceFrameRate, 25.0);
    ASSERT_TRUE(settings.color);
    EXPECT_EQ(settings.color->primaries, "bt2020");
    EXPECT_EQ(settings.color->transferFunction, "smpte2084");
    EXPECT_EQ(settings.color->yCbCrMatrix, "bt2020nc");
    EXPECT_EQ(f.writer->sourceAttributes->pixelFormat, media::pixel_format::p010FullRange);
    // fps 25 at timescale 90000: the frame without duration lasts 3600 ticks.
    EXPECT_EQ(media::compare(*f.writer->sessionEnd, media::Time::make(3600, 90000)), 0);
    EXPECT_EQ(Json::parse(run.out)["hdr"], "PQ");
}

TEST(EncodeCommand, RotationBecomesTheTrackTransform) {
    CommandFixture f;
    ASSERT_FALSE(f.run({"--rotation", "90"}, twoFrames()).error);
    ASSERT_TRUE(f.writer->transform);
    const auto& t = *f.writer->transform;
    // The cosine of the floating-point pi / 2 is a tiny nonzero number, so a and d are compared
    // with the same computation instead of with 0. The sine rounds to exactly 1, so b and c can be
    // compared exactly.
    const auto expected = media::AffineTransform::rotation(std::numbers::pi / 2);
    EXPECT_EQ(t.a, expected.a);
    EXPECT_EQ(t.b, 1.0);
    EXPECT_EQ(t.c, -1.0);
    EXPECT_EQ(t.d, expected.d);
    EXPECT_NEAR(t.a, 0.0, 1e-15);
}

// The audio track has to be added between the video track and startWriting, which the expected
// call order pins down. The reader delivers 96000 / 4800 = 20 samples of 0.1 s, or 2 s in total,
// while the video ends at 40/600 s. The session end is the later of the two.
TEST(EncodeCommand, AudioJoinsBeforeWritingStartsAndCanLengthenTheSession) {
    CommandFixture f;
    f.services.asset->addAudioTrack(test::audioTrack(test::audioDescription(media::fourCharCode("lpcm"), 48000, 2)));
    test::FakeReader reader;
    for (int64_t start = 0; start < 96000; start += 4800) {
        test::FakeSample sample;
        sample.pts = media::Time::make(start, 48000);
        sample.dur = media::Time::make(4800, 48000);
        reader.samples.push_back(sample);
    }
    f.services.asset->readerFactory = test::scriptedReaders({reader});

    const EncodeRun run = f.run({"--audio", "sound.wav", "--aac-bitrate", "96000"}, twoFrames(0));

    ASSERT_FALSE(run.error) << *run.error;
    EXPECT_EQ(f.writer->calls,
              (std::vector<std::string>{"makeWriter", "addVideoTrack", "addAudioTrack", "startWriting",
                                        "startSession", "endVideo", "endAudio", "finish"}));
    EXPECT_EQ(f.writer->audioSettings->encoderBitRate, 96000);
    EXPECT_EQ(f.writer->samples.size(), 20u);
    // Two seconds of audio outlast two frames of video.
    EXPECT_EQ(media::compare(*f.writer->sessionEnd, media::Time::make(2, 1)), 0);
}

TEST(EncodeCommand, AudioStartPlacesTheSoundLaterOnTheFramesTimeline) {
    CommandFixture f;
    f.services.asset->addAudioTrack(test::audioTrack(test::audioDescription(media::fourCharCode("lpcm"), 48000, 2)));
    test::FakeReader reader;
    for (int64_t start = 0; start < 96000; start += 48000) {
        test::FakeSample sample;
        sample.pts = media::Time::make(start, 48000);
        sample.dur = media::Time::make(48000, 48000);
        reader.samples.push_back(sample);
    }
    f.services.asset->readerFactory = test::scriptedReaders({reader});

    // The offset moves the samples from 0 and 1 s to 0.5 and 1.5 s. The second lasts 1 s, so the
    // session ends at 2.5 s, written below as 5/2.
    const EncodeRun run = f.run({"--audio", "sound.wav", "--audio-start", "0.5"}, twoFrames(0));

    ASSERT_FALSE(run.error) << *run.error;
    ASSERT_EQ(f.writer->samples.size(), 2u);
    EXPECT_EQ(media::compare(f.writer->samples[0].first, media::Time::make(1, 2)), 0);
    EXPECT_EQ(media::compare(*f.writer->sessionEnd, media::Time::make(5, 2)), 0);
}

// The command compares how far each input has got and feeds the one that is behind. At 0 both are
// level, so video goes first; it then stands at 0.1 s with audio still at 0, so audio follows and
// they are level again. Equal lengths make every second choice a tie, so a changed tie rule would
// show up in the order of appends.
TEST(EncodeCommand, FeedsWhicheverInputIsBehindWithTheVideoFirstOnATie) {
    CommandFixture f;
    f.services.asset->addAudioTrack(test::audioTrack(test::audioDescription(media::fourCharCode("lpcm"), 48000, 2)));
    test::FakeReader reader;
    for (int64_t start = 0; start < 3 * 4800; start += 4800) {
        test::FakeSample sample;
        sample.pts = media::Time::make(start, 48000);
        sample.dur = media::Time::make(4800, 48000);
        reader.samples.push_back(sample);
    }
    f.services.asset->readerFactory = test::scriptedReaders({reader});
    // Frames of a tenth of a second at 0, 0.1 and 0.2 s, as long as the audio samples.
    std::string input = headerLine(4, 2, {{"timescale", 600}});
    for (int64_t pts : {0, 60, 120}) input += frameBytes(pts, 60, payload(4, 2, uint32_t(pts)));

    ASSERT_FALSE(f.run({"--audio", "sound.wav"}, input).error);
    EXPECT_EQ(f.writer->appends, (std::vector<std::string>{"video", "audio", "video", "audio", "video", "audio"}));
    EXPECT_EQ(f.writer->calls,
              (std::vector<std::string>{"makeWriter", "addVideoTrack", "addAudioTrack", "startWriting",
                                        "startSession", "endVideo", "endAudio", "finish"}));
}

// A failure on either input ends the feeding of both, yet the movie is still closed properly with
// what was accepted. The error is still raised and nothing is printed.
TEST(EncodeCommand, AFailingFeedStopsBothAndTheMovieIsFinishedWithWhatCameBefore) {
    struct Case {
        const char* name;
        bool videoFails;
        std::string error;
        // Audio samples the writer must have accepted by the time the run stops.
        size_t samples;
        // Video frames the writer must have accepted; it also determines the expected session end,
        // at 20 ticks a frame.
        size_t frames;
    };
    const Case cases[] = {
        // Frame 0 (to 1/30 s), sample 0 (to 0.1 s), then frame 1 is refused.
        {"video refused", true, "H264 encode failed: refused", 1, 1},
        // Both frames go in and the stream ends; the sound fails after its tenth sample.
        {"sound failing", false, "audio read failed: disk on fire", 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        f.services.asset->addAudioTrack(
            test::audioTrack(test::audioDescription(media::fourCharCode("lpcm"), 48000, 2)));
        test::FakeReader reader;
        for (int64_t start = 0; start < 10 * 4800; start += 4800) {
            test::FakeSample sample;
            sample.pts = media::Time::make(start, 48000);
            sample.dur = media::Time::make(4800, 48000);
            reader.samples.push_back(sample);
        }
        // The reader reports this after its scripted samples have been delivered, which is why all
        // ten are still counted.
        if (!c.videoFails) reader.failure = "disk on fire";
        f.services.asset->readerFactory = test::scriptedReaders({reader});
        // Frame indexes count from 0, so this turns down the second frame.
        if (c.videoFails) f.writer->refuseFrameAt = 1;

        const EncodeRun run = f.run({"--audio", "sound.wav"}, twoFrames(0));

        EXPECT_EQ(run.error, c.error);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(f.writer->samples.size(), c.samples);
        EXPECT_EQ(f.writer->frameTimes.size(), c.frames);
        // The session ends where the last accepted frame ends, and the file is finished.
        ASSERT_TRUE(f.writer->sessionEnd);
        // Unlike in a successful run, longer audio does not extend the session here. In the sound
        // case the samples reach 1 s, but the end stays at 40/600 s; in the video case one sample
        // reaches 0.1 s and the end is 20/600 s.
        EXPECT_EQ(media::compare(*f.writer->sessionEnd, media::Time::make(20 * int64_t(c.frames), 600)), 0);
        EXPECT_EQ(f.writer->count("finish"), 1u);
    }
}

// The counterpart of the case where audio lengthens the session: one sample of 480/48000 = 0.01 s
// ends before the video does at 40/600 s, so the video decides the end.
TEST(EncodeCommand, TheLaterVideoEndWinsOverShorterAudio) {
    CommandFixture f;
    f.services.asset->addAudioTrack(test::audioTrack(test::audioDescription(media::fourCharCode("lpcm"), 48000, 1)));
    test::FakeReader reader;
    test::FakeSample sample;
    sample.pts = media::Time::make(0, 48000);
    sample.dur = media::Time::make(480, 48000);
    reader.samples.push_back(sample);
    f.services.asset->readerFactory = test::scriptedReaders({reader});

    ASSERT_FALSE(f.run({"--audio", "sound.wav"}, twoFrames(0)).error);
    EXPECT_EQ(media::compare(*f.writer->sessionEnd, media::Time::make(40, 600)), 0);
}

// Two failures happen in each pass: the feed stops and then finish fails as well. The first one
// explains the problem, so it must not be overwritten by the second, though finish still has to be
// attempted once.
TEST(EncodeCommand, TheReasonForTheStopIsRaisedEvenWhenFinishingFailsToo) {
    for (const bool videoFails : {true, false}) {
        SCOPED_TRACE(videoFails);
        CommandFixture f;
        std::vector<std::string> extra;
        if (videoFails) {
            f.writer->refuseFrameAt = 1;
            f.writer->refusal = "";
        } else {
            // Once the first frame is in, the sound fails at its first read.
            f.services.asset->addAudioTrack(
                test::audioTrack(test::audioDescription(media::fourCharCode("lpcm"), 48000, 2)));
            test::FakeReader reader;
            reader.failure = "disk on fire";
            f.services.asset->readerFactory = test::scriptedReaders({reader});
            extra = {"--audio", "sound.wav"};
        }
        // Set in both passes; its text must not appear in the reported error.
        f.writer->finishFailure = "the writer's own first failure";

        const EncodeRun run = f.run(extra, twoFrames(0));

        EXPECT_EQ(run.error, videoFails ? "H264 encode failed: unknown error" : "audio read failed: disk on fire");
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(f.writer->frameTimes.size(), 1u);
        EXPECT_EQ(f.writer->count("finish"), 1u);
    }
}

// A movie the writer refused to go on with (not the disk) replaces nothing, whatever it
// holds; one cut short by the disk still does.
TEST(EncodeCommand, AMovieTheWriterRefusedNeverReplacesTheOldOutput) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        CommandFixture f;
        test::writeFile(f.output, "an old movie");
        f.writer->growsTheFile = true;
        f.writer->refuseFrameAt = 1;
        f.writer->keepsWhatItWrote = !refused;
        const EncodeRun run = f.run({}, twoFrames());
        EXPECT_EQ(run.error, "H264 encode failed: refused");
        // Both passes report the same error, so the file content is what tells them apart: the old
        // movie must survive exactly when refused is true. The temporary file has to be gone
        // either way.
        EXPECT_EQ(test::readFile(f.output) == "an old movie", refused);
        EXPECT_FALSE(std::filesystem::exists(f.writer->path));
    }
}

// With no frame accepted there is nothing worth closing, so finish must not be called at all. This
// contrasts with a refusal at a later frame, where the movie is finished with what came before.
TEST(EncodeCommand, AFirstFrameThatIsRefusedLeavesTheMovieUnfinished) {
    CommandFixture f;
    f.writer->refuseFrameAt = 0;
    const EncodeRun run = f.run({}, twoFrames());
    EXPECT_EQ(run.error, "H264 encode failed: refused");
    EXPECT_EQ(f.writer->count("finish"), 0u);
}

TEST(EncodeCommand, WriterRefusalsNameTheOutput) {
    struct Case {
        std::string name;
        // Applied to the fixture's writer before the run, so each case changes a single behaviour
        // of an otherwise willing writer.
        std::function<void(FakeWriter&)> script;
        std::string message;  // after the output path
    };
    const std::vector<Case> cases = {
        {"video track refused", [](FakeWriter& w) { w.acceptVideoTrack = false; }, "cannot add the video track"},
        {"start refused", [](FakeWriter& w) { w.startFailure = "disk full"; }, "cannot start writing OUT: disk full"},
        {"start refused silently", [](FakeWriter& w) { w.startFailure = ""; },
         "cannot start writing OUT: unknown error"},
        {"finish failed", [](FakeWriter& w) { w.finishFailure = "disk gone"; }, "finishing OUT failed: disk gone"},
        {"finish failed silently", [](FakeWriter& w) { w.finishFailure = ""; },
         "finishing OUT failed: unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        c.script(*f.writer);
        const EncodeRun run = f.run({}, twoFrames());
        std::string expected = c.message;
        // OUT stands for the output path, which is known only once the fixture has made its
        // directory. The video track message contains no OUT, so the position is checked before
        // replacing.
        if (auto at = expected.find("OUT"); at != std::string::npos) expected.replace(at, 3, f.output);
        EXPECT_EQ(run.error, expected);
        EXPECT_TRUE(run.out.empty());
    }
}

// The header names no p010le format, so HLG is turned down before a writer is made, and the
// existing file keeps its content.
TEST(EncodeCommand, HeaderProblemsStopBeforeTheOutputIsTouched) {
    CommandFixture f;
    test::writeFile(f.output, "keep me");
    const EncodeRun run = f.run({"--codec", "hevc", "--hdr", "HLG"}, headerLine(4, 2) + frameBytes(0, 1, payload(4, 2, 1)));
    EXPECT_EQ(run.error, "HDR export needs p010le frames");
    EXPECT_TRUE(f.writer->calls.empty());
    EXPECT_EQ(test::readFile(f.output), "keep me");
    // The frame takes 16 bytes ahead of its 12-byte payload. All 28 being left also shows that
    // reading the header consumes nothing beyond its own end.
    EXPECT_EQ(run.unread, off_t(16 + 12));  // the frame was not touched
}

TEST(EncodeCommand, AFrameSizeThatCannotBeHeldStopsBeforeTheOutputIsTouched) {
    CommandFixture f;
    test::writeFile(f.output, "keep me");
    // Each side is 2^40, so their product of 2^80 does not fit in 64 bits. The size has to be
    // rejected from the header alone, before a writer is made; the wording of the error is left
    // open.
    const EncodeRun run = f.run({}, headerLine(int64_t(1) << 40, int64_t(1) << 40));
    EXPECT_TRUE(run.error);
    EXPECT_TRUE(f.writer->calls.empty());
    EXPECT_EQ(test::readFile(f.output), "keep me");
}

// Options are validated before standard input is touched, so the whole input must remain unread.
TEST(EncodeCommand, OptionProblemsStopBeforeStandardInputIsRead) {
    const std::string input = twoFrames();
    const std::string audioStartRange = "--audio-start expects a number of seconds from -86400 to 86400";
    // Codec and HDR names are matched with their case, so H264 and hlg are refused. For
    // --audio-start, trailing text such as 0.5s fails as a number, whereas nan and -inf parse as
    // numbers and are then caught by the range check. The value 86400.001 lies just past the upper
    // limit.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "encode needs --output"},
        {{"--output", "x.mp4"}, "encode needs --codec h264, hevc, av1, vp9, prores or ffv1"},
        {{"--output", "x.mp4", "--codec", "H264"}, "encode needs --codec h264, hevc, av1, vp9, prores or ffv1"},
        {{"--output", "x.mp4", "--codec", "hevc", "--hdr", "hlg"}, "--hdr must be HLG or PQ"},
        {{"--output", "x.mp4", "--codec", "h264", "--hdr", "PQ"}, "HDR export needs HEVC"},
        {{"--output", "x.mp4", "--codec", "h264", "--quality", "high"}, "--quality expects a number"},
        {{"--output", "x.mp4", "--codec", "h264", "--bitrate", "1.5"}, "--bitrate expects an integer"},
        {{"--output", "x.mp4", "--codec", "h264", "--aac-bitrate", "x"}, "--aac-bitrate expects an integer"},
        {{"--output", "x.mp4", "--codec", "h264", "--rotation", "90deg"}, "--rotation expects an integer"},
        {{"--output", "x.mp4", "--codec", "h264", "--audio-start", "0.5s"}, "--audio-start expects a number"},
        {{"--output", "x.mp4", "--codec", "h264", "--audio-start", "nan"}, audioStartRange},
        {{"--output", "x.mp4", "--codec", "h264", "--audio-start", "-inf"}, audioStartRange},
        {{"--output", "x.mp4", "--codec", "h264", "--audio-start", "86400.001"}, audioStartRange},
        {{"--output", "x.mp4", "--codec", "h264", "--audio-start", "-1e6"}, audioStartRange},
    };
    for (const auto& [tokens, message] : cases) {
        SCOPED_TRACE(message);
        FakeMediaServices services;
        // Calls runEncode directly because the fixture would always supply --output and --codec,
        // and some cases need them missing.
        const EncodeRun run = runEncode(services, tokens, input);
        EXPECT_EQ(run.error, message);
        EXPECT_EQ(run.unread, off_t(input.size()));
    }
}

// The writer is started before the first frame is read, so an empty stream is noticed only
// afterwards. No session is opened and finish is not called, which is why startWriting is the last
// call. The temporary file is removed and the old movie stays.
TEST(EncodeCommand, AStreamWithoutFramesStartsWritingButKeepsTheOldOutput) {
    CommandFixture f;
    test::writeFile(f.output, "an old movie");
    const EncodeRun run = f.run({}, headerLine(4, 2));
    EXPECT_EQ(run.error, "no frames were received");
    EXPECT_EQ(test::readFile(f.output), "an old movie");
    EXPECT_FALSE(std::filesystem::exists(f.writer->path));
    EXPECT_EQ(f.writer->calls.back(), "startWriting");
}

}  // namespace
}  // namespace tavrino
