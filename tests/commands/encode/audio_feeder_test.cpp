/*
 * Runs an AudioFeeder between a scripted reader and a recording writer, with no real media
 * involved. Construction opens the sound file, asks the reader for 16-bit PCM, adds an encoded
 * track to the writer and starts the reader; a failure there is thrown. After that, step carries
 * one sample at a time across, moved by the start offset, until finished is true. A failure during
 * feeding is stored in error instead, and the track is still ended exactly once, so the tests
 * check error, fedUntil and the endAudio count together.
 */
#include "commands/encode/audio_feeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/helper_error.h"
#include "media/platform_error.h"
#include "support/fake_reading.h"
#include "support/fake_writing.h"

namespace tavrino {
namespace {

using test::FakeMediaServices;
using test::FakeReader;
using test::FakeSample;
using test::FakeWriter;

const uint32_t lpcm = media::fourCharCode("lpcm");
const media::AudioCodec& aacCodec = media::audioCodecFor(media::FileType::mpeg4);

// Start and length count sample frames at the given rate. The 4 bytes per frame are two 16-bit
// channels, which matches the feeder's output for stereo sources; the content is silence because
// these tests look at times, not at sound.
FakeSample pcmSample(int64_t start, int64_t length, int32_t rate) {
    FakeSample sample;
    sample.pts = media::Time::make(start, rate);
    sample.dur = media::Time::make(length, rate);
    sample.data = std::vector<uint8_t>(size_t(length) * 4, 0);
    return sample;
}

// Services with one audio track of `channels` at `rate` whose reader delivers `samples`.
struct FeederFixture {
    explicit FeederFixture(uint32_t channels = 2, double rate = 48000, std::vector<FakeSample> samples = {}) {
        services.asset->addAudioTrack(test::audioTrack(test::audioDescription(lpcm, rate, channels)));
        reader.samples = std::move(samples);
    }

    // The reader is copied into the factory here, so a test must script its samples and failures
    // before calling make. The log is held by pointer and shared with the copy, which is why
    // f.reader.log still shows what the feeder did afterwards.
    std::unique_ptr<AudioFeeder> make(int64_t bitRate = 192000, double start = 0) {
        services.asset->readerFactory = test::scriptedReaders({reader});
        return std::make_unique<AudioFeeder>("sound.wav", *writer, *codec, bitRate, services, start);
    }

    // A pointer rather than a reference, so that a test can switch to another codec before make.
    const media::AudioCodec* codec = &aacCodec;

    FakeMediaServices services;
    FakeReader reader;
    std::shared_ptr<FakeWriter> writer = std::make_shared<FakeWriter>();
};

// Has no step limit: a feeder that never reports finished would hang the test instead of failing
// it.
void runToEnd(AudioFeeder& feeder) {
    while (!feeder.finished()) feeder.step();
}

TEST(AudioFeeder, AddsAnAacTrackAtTheFileRateWithMonoOrStereo) {
    struct Case {
        uint32_t channels;
        int outputChannels;
    };
    // Mono stays mono and stereo stays stereo, while six channels are mixed down to two. The
    // reader's output and the encoder's settings must agree on that count.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{6, 2}}) {
        SCOPED_TRACE(c.channels);
        FeederFixture f(c.channels, 44100);
        auto feeder = f.make(128000);

        EXPECT_EQ(f.services.openedPaths, std::vector<std::string>{"sound.wav"});
        ASSERT_EQ(f.reader.log->audioSettings.size(), 1u);
        const auto& pcm = f.reader.log->audioSettings[0];
        EXPECT_EQ(pcm.numberOfChannels, c.outputChannels);
        EXPECT_EQ(pcm.bitDepth, 16);
        EXPECT_FALSE(pcm.isFloat);
        EXPECT_FALSE(pcm.isNonInterleaved);
        // No rate is requested, so the reader delivers at the file's own rate, and the encoder is
        // set to the same 44100 below.
        EXPECT_FALSE(pcm.sampleRate.has_value());
        EXPECT_EQ(f.reader.log->starts, 1);

        ASSERT_TRUE(f.writer->audioSettings.has_value());
        const auto& aac = *f.writer->audioSettings;
        EXPECT_EQ(aac.formatID, media::fourCharCode("aac "));
        EXPECT_EQ(aac.sampleRate, 44100);
        EXPECT_EQ(aac.numberOfChannels, c.outputChannels);
        EXPECT_EQ(aac.encoderBitRate, 128000);
        // Construction adds the track and makes no other recorded call on the writer, so no sample
        // is fed and the track is not ended yet.
        EXPECT_EQ(f.writer->calls, std::vector<std::string>{"addAudioTrack"});
    }
}

// WebM's Opus codes at 48 kHz alone: the reader resamples whatever the file has, and
// an offset counts in the rate the samples arrive at.
TEST(AudioFeeder, OpusGetsItsOneRateFromTheReader) {
    for (const double rate : {44100.0, 48000.0, 22050.5}) {
        SCOPED_TRACE(rate);
        // The fake reader does not resample, so its sample is stamped at 48 kHz already, as a
        // converting reader would deliver it.
        FeederFixture f(2, rate, {pcmSample(0, 960, 48000)});
        f.codec = &media::audioCodecFor(media::FileType::webm);
        auto feeder = f.make(128000, 0.5);

        const auto& pcm = f.reader.log->audioSettings.at(0);
        // Conversion is requested just when the file's rate differs from 48000; the fractional
        // 22050.5 takes the same path as 44100.
        if (rate == 48000)
            EXPECT_FALSE(pcm.sampleRate.has_value());
        else
            EXPECT_EQ(pcm.sampleRate, 48000);
        ASSERT_TRUE(f.writer->audioSettings.has_value());
        EXPECT_EQ(f.writer->audioSettings->formatID, media::fourCharCode("opus"));
        EXPECT_EQ(f.writer->audioSettings->sampleRate, 48000);
        runToEnd(*feeder);
        ASSERT_EQ(f.writer->samples.size(), 1u);
        // 0.5 s * 48000 = 24000. Counting the offset at the file's rate would give 22050 for the
        // 44.1 kHz case and place the sound too early.
        EXPECT_EQ(f.writer->samples[0].first.value, 24000);
        EXPECT_EQ(f.writer->samples[0].first.timescale, 48000);
    }
}

TEST(AudioFeeder, ConstructionFailures) {
    struct Case {
        std::string name;
        std::function<void(FeederFixture&)> script;
        std::string message;
        bool platformError = false;
    };
    // Each script spoils one thing in an otherwise working fixture. The flag records which
    // exception type must arrive: failures raised by the platform layer pass through with their
    // own text, while the feeder's own checks raise HelperError, naming the file where reading it
    // is the problem.
    const std::vector<Case> cases = {
        {"no audio track",
         [](FeederFixture& f) {
             f.services.asset = std::make_shared<test::FakeAsset>();
             f.services.asset->addVideoTrack(test::videoTrack(test::videoDescription(0, 4, 4)));
         },
         "no audio in sound.wav"},
        {"track list fails", [](FeederFixture& f) { f.services.asset->propertiesFailure = "unreadable"; },
         "unreadable", true},
        {"format load fails", [](FeederFixture& f) { f.services.asset->trackFailures[0] = "bad track"; },
         "bad track", true},
        {"no format", [](FeederFixture& f) { f.services.asset->audioProperties[0].formatDescriptions.clear(); },
         "cannot read the audio format of sound.wav"},
        {"no stream description",
         [](FeederFixture& f) { f.services.asset->audioProperties[0].formatDescriptions[0].audio.reset(); },
         "cannot read the audio format of sound.wav"},
        {"reader refuses the output", [](FeederFixture& f) { f.reader.acceptsOutputs = false; },
         "cannot read sound.wav: unknown error"},
        {"AAC rejected", [](FeederFixture& f) { f.writer->acceptAudioSettings = false; }, "AAC settings rejected"},
        {"track refused", [](FeederFixture& f) { f.writer->acceptAudioTrack = false; }, "cannot add the audio track"},
        {"reader does not start", [](FeederFixture& f) { f.reader.startFailure = "no decoder"; },
         "cannot read sound.wav: no decoder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeederFixture f;
        c.script(f);
        try {
            f.make();
            ADD_FAILURE() << "no failure";
        } catch (const HelperError& error) {
            EXPECT_FALSE(c.platformError);
            EXPECT_EQ(error.description(), c.message);
        } catch (const media::PlatformError& error) {
            EXPECT_TRUE(c.platformError);
            EXPECT_EQ(error.description(), c.message);
        }
        // The count shows how far construction got. Rejected encoder settings stop it before the
        // track is requested, and a refused track still counts as a call. The reader is started
        // after the track is added, so a reader that does not start leaves one call behind.
        EXPECT_EQ(f.writer->count("addAudioTrack"), c.name == "reader does not start" || c.name == "track refused" ? 1u : 0u);
    }
}

// Builds the feeder directly instead of through make, so no reader factory is installed and
// creating the reader fails. That error must not be rewrapped as a HelperError.
TEST(AudioFeeder, ReaderCreationFailurePassesUp) {
    FeederFixture f;
    EXPECT_THROW(AudioFeeder("sound.wav", *f.writer, aacCodec, 192000, f.services), media::PlatformError);
}

TEST(AudioFeeder, AppendsOneSampleAStepAndEndsAtTheLastSampleEnd) {
    FeederFixture f(2, 48000, {pcmSample(0, 1024, 48000), pcmSample(1024, 1024, 48000), pcmSample(2048, 500, 48000)});
    auto feeder = f.make();
    // Drops the addAudioTrack entry from construction, so the later comparisons see just what
    // feeding adds.
    f.writer->calls.clear();
    EXPECT_EQ(f.reader.log->copies, 0u);  // nothing is read before the first step

    feeder->step();
    feeder->step();
    EXPECT_EQ(f.writer->samples.size(), 2u);
    // After two steps the position is the end of the second sample, 1024 + 1024 = 2048, not its
    // start.
    EXPECT_EQ(media::compare(feeder->position(), media::Time::make(2048, 48000)), 0);
    runToEnd(*feeder);

    EXPECT_FALSE(feeder->error().has_value());
    EXPECT_EQ(f.writer->samples.size(), 3u);
    // The last sample is shorter than the others, so the end comes from its own length: 2048 + 500
    // = 2548.
    EXPECT_EQ(media::compare(feeder->fedUntil(), media::Time::make(2548, 48000)), 0);
    EXPECT_EQ(f.writer->calls, std::vector<std::string>{"endAudio"});
    // A step after the end must change nothing; a second endAudio would show up in the call list.
    feeder->step();
    EXPECT_EQ(f.writer->calls, std::vector<std::string>{"endAudio"});
}

TEST(AudioFeeder, AStartMovesEverySampleByWholeSamples) {
    // 0.478 s is 22944 samples at 48 kHz and 21080 (21079.8 rounded) at 44.1 kHz.
    struct Case {
        double start;
        int32_t rate;
        int64_t shift;
    };
    // The negative start puts the first sample before zero, at -12000, and it must be neither
    // clamped nor dropped.
    for (const Case& c : {Case{0.478, 48000, 22944}, Case{-0.25, 48000, -12000}, Case{0.478, 44100, 21080},
                          Case{0, 48000, 0}}) {
        SCOPED_TRACE(c.start);
        FeederFixture f(2, c.rate, {pcmSample(0, 1024, c.rate), pcmSample(1024, 500, c.rate)});
        auto feeder = f.make(192000, c.start);
        runToEnd(*feeder);
        ASSERT_EQ(f.writer->samples.size(), 2u);
        EXPECT_EQ(media::compare(f.writer->samples[0].first, media::Time::make(c.shift, c.rate)), 0);
        // The offset is rounded once and then added to each time, so samples stay adjacent: at
        // 44.1 kHz the second one lands on 1024 + 21080 = 22104. Its length stays 500, and the
        // feed ends at 22604.
        EXPECT_EQ(media::compare(f.writer->samples[1].first, media::Time::make(1024 + c.shift, c.rate)), 0);
        EXPECT_EQ(media::compare(f.writer->samples[1].second, media::Time::make(500, c.rate)), 0);
        EXPECT_EQ(media::compare(feeder->fedUntil(), media::Time::make(1524 + c.shift, c.rate)), 0);
    }
}

// A track that states a length but whose reader ends cleanly before its first sample
// would leave the movie without sound; the feed fails instead, naming the file, and
// still ends its track. A file that states no sound at all (an empty WAV) just ends.
TEST(AudioFeeder, AFileWithoutSamplesFailsOnlyWhenItStatesALength) {
    struct Case {
        media::Time declared;
        bool fails;
    };
    // An invalid duration and a zero one both count as stating no sound.
    for (const Case& c : {Case{media::Time::make(48000, 48000), true}, Case{media::Time::invalid(), false},
                          Case{media::Time::zero(), false}}) {
        SCOPED_TRACE(c.fails);
        FeederFixture f;
        f.services.asset->audioProperties.begin()->second.declaredDuration = c.declared;
        auto feeder = f.make();
        // One step is enough: it finds no sample, settles the outcome and ends the track.
        feeder->step();
        EXPECT_TRUE(feeder->finished());
        EXPECT_EQ(feeder->error().has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(feeder->error()->description(), "no audio samples in sound.wav");
        }
        EXPECT_EQ(media::compare(feeder->fedUntil(), media::Time::zero()), 0);
        EXPECT_EQ(f.writer->count("endAudio"), 1u);
    }
}

TEST(AudioFeeder, StoresReadAndEncodeFailures) {
    {
        FeederFixture f(2, 48000, {pcmSample(0, 1024, 48000)});
        // The fake reader hands over its sample first and fails afterwards, so fedUntil keeps the
        // 1024 frames that were already appended.
        f.reader.failure = "disk on fire";
        auto feeder = f.make();
        runToEnd(*feeder);
        ASSERT_TRUE(feeder->error().has_value());
        EXPECT_EQ(feeder->error()->description(), "audio read failed: disk on fire");
        EXPECT_EQ(media::compare(feeder->fedUntil(), media::Time::make(1024, 48000)), 0);
        EXPECT_EQ(f.writer->count("endAudio"), 1u);
    }
    {
        FeederFixture f(2, 48000, {pcmSample(0, 1024, 48000), pcmSample(1024, 1024, 48000)});
        // The index counts from zero: the first sample is accepted and the second refused.
        // fedUntil therefore stays at 1024, because a refused sample does not move it.
        f.writer->refuseSampleAt = 1;
        f.writer->refusal = "encoder gave up";
        auto feeder = f.make();
        runToEnd(*feeder);
        ASSERT_TRUE(feeder->error().has_value());
        EXPECT_EQ(feeder->error()->description(), "AAC encode failed: encoder gave up");
        EXPECT_EQ(media::compare(feeder->fedUntil(), media::Time::make(1024, 48000)), 0);
        EXPECT_EQ(f.reader.log->delivered, 2u);  // the rest of the file is not read
        EXPECT_EQ(f.writer->count("endAudio"), 1u);
    }
}

}  // namespace
}  // namespace tavrino
