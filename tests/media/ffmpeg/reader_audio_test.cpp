/*
 * Decodes the audio of fixture files through the media layer and holds the PCM, its format and its
 * times against what the ffmpeg tools report for the same track. The comparisons use readAudio,
 * which runs a reader to its end and gathers the result in a ReadTrack; the refusal and cancel
 * tests drive a reader by hand. A reader is given its output first, then started, then asked for
 * samples until it returns null.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "reading_helpers.h"

namespace tavrino::test {
namespace {

using media::MediaType;

// Copied rather than cast, so the string's alignment does not matter. The bytes are taken in the
// host's order, which has to be little-endian to agree with s16le; an odd last byte is dropped, so
// 5 bytes give 2 samples.
std::vector<int16_t> samplesOf(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(ReaderAudio, PcmMatchesFfmpegsWithinOneStep) {
    struct Case {
        std::string fixture;
        // Unset keeps the source's own channels: surround51.mp4 is delivered with 6 when unset and
        // with 2 when asked.
        std::optional<int> channels;
        std::vector<std::string> mix;  // what the ffmpeg tool is told to match
        double rate;
        uint32_t deliveredChannels;
    };
    const Case cases[] = {
        {"h264_aac.mp4", std::nullopt, {}, 48000, 2},
        {"mono44k.mp4", std::nullopt, {}, 44100, 1},
        {"surround51.mp4", 2, {"-ac", "2"}, 48000, 2},
        {"surround51.mp4", std::nullopt, {}, 48000, 6},
        {"six_channel.wav", 2, {"-ac", "2"}, 48000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture + " channels " + std::to_string(c.deliveredChannels));
        const std::string path = fixture(c.fixture);
        const ReadTrack read = readAudio(path, c.channels);
        EXPECT_EQ(read.status, media::ReaderStatus::completed);

        std::vector<std::string> arguments{"-i", path, "-map", "0:a:0"};
        arguments.insert(arguments.end(), c.mix.begin(), c.mix.end());
        arguments.insert(arguments.end(), {"-f", "s16le", "-"});
        const std::vector<int16_t> expected = samplesOf(runTool("ffmpeg", arguments));
        const std::vector<int16_t> actual = samplesOf(read.bytes);
        // A different length stops the test here, because the loop below reads both by one index.
        ASSERT_EQ(actual.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < actual.size(); ++i)
            if (std::abs(actual[i] - expected[i]) > 1) ++differing;
        EXPECT_EQ(differing, 0u);

        // With no descriptions the loop below would check nothing and pass.
        ASSERT_FALSE(read.descriptions.empty());
        for (const media::FormatDescription& description : read.descriptions) {
            ASSERT_TRUE(description.audio.has_value());
            EXPECT_EQ(description.audio->sampleRate, c.rate);
            EXPECT_EQ(description.audio->channelsPerFrame, c.deliveredChannels);
        }
    }
}

TEST(ReaderAudio, SampleTimesCountSampleFrames) {
    const std::string path = fixture("mono44k.mp4");
    const ReadTrack read = readAudio(path);
    ASSERT_GT(read.pts.size(), 1u);
    const Json probe = probeJson(path, "frame=best_effort_timestamp_time", "a:0");
    EXPECT_NEAR(read.pts[0].seconds(), std::stod(probe["frames"][0]["best_effort_timestamp_time"].get<std::string>()),
                1e-6);
    int64_t frames = 0;
    for (size_t i = 0; i < read.pts.size(); ++i) {
        // At this timescale one tick is one sample frame, so times and durations add up as whole
        // numbers, without rounding.
        EXPECT_EQ(read.pts[i].timescale, 44100);
        EXPECT_EQ(read.durations[i].timescale, 44100);
        if (i > 0) {
            EXPECT_EQ(read.pts[i].value, read.pts[i - 1].value + read.durations[i - 1].value);
        }
        frames += read.durations[i].value;
    }
    // Mono at 16 bits takes two bytes a frame: 44100 frames make 88200 bytes.
    EXPECT_EQ(size_t(frames) * 2, read.bytes.size());
}

TEST(ReaderAudio, RefusesAnythingButInterleavedSixteenBitIntegers) {
    media::AssetRef asset = openMovie(fixture("h264_aac.mp4"));
    const media::Track audio = firstTrack(*asset, MediaType::audio);
    // Each entry departs from the default settings in one field, so a refusal can be put down to
    // that field.
    std::vector<media::PcmOutputSettings> refused(6);
    refused[0].isFloat = true;
    refused[1].isBigEndian = true;
    refused[2].isNonInterleaved = true;
    refused[3].bitDepth = 24;
    refused[4].formatID = media::fourCharCode("aac ");
    refused[5].numberOfChannels = 0;
    for (const media::PcmOutputSettings& settings : refused)
        EXPECT_FALSE(asset->makeReader()->addAudioOutput(audio, settings));
    // The defaults are accepted for the same track, so the refusals above come from the settings.
    EXPECT_TRUE(asset->makeReader()->addAudioOutput(audio, {}));
}

TEST(ReaderAudio, CancelEndsTheTrack) {
    media::AssetRef asset = openMovie(fixture("h264_aac.mp4"));
    auto reader = asset->makeReader();
    ASSERT_TRUE(reader->addAudioOutput(firstTrack(*asset, MediaType::audio), {}));
    ASSERT_TRUE(reader->startReading());
    ASSERT_NE(reader->copyNextSampleBuffer(), nullptr);
    reader->cancelReading();
    // A cancel is not a failure: the status says cancelled, the next sample is null and no error
    // is set.
    EXPECT_EQ(reader->status(), media::ReaderStatus::cancelled);
    EXPECT_EQ(reader->copyNextSampleBuffer(), nullptr);
    EXPECT_FALSE(reader->error().has_value());
}

}  // namespace
}  // namespace tavrino::test
