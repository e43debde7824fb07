/*
 * Runs decodeAudio on scripted readers and checks the WAV file it writes, the JSON report it
 * returns and the settings it asks the reader for. An AudioMovie ties together a fake asset, one
 * reader and a path in a temporary directory; extract() turns an exception into text, so that a
 * test can still look at the disk after a failure. The reader's log is shared with the test and
 * shows whether reading was started at all. The cases cover normal output, inputs with nothing to
 * extract, and failures before and after the first sample, which differ in whether a file already
 * at the path survives.
 */
#include "commands/decode/audio_extraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/fake_reading.h"
#include "support/frame_stream.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using media::Time;
using test::FakeReader;
using test::FakeSample;
using test::little16;
using test::little32;


// The time is counted in 1/48000 s whatever `rate` says; rate and channels go into the format
// description alone. The bytes are not checked against them, so a test must supply whole frames
// itself where that matters: 4 bytes for one 16-bit stereo frame.
FakeSample pcm(double seconds, std::vector<uint8_t> bytes, double rate = 48000, uint32_t channels = 2) {
    FakeSample sample;
    sample.pts = Time::makeWithSeconds(seconds, 48000);
    sample.data = std::move(bytes);
    sample.format = test::audioDescription(media::fourCharCode("lpcm"), rate, channels);
    return sample;
}

// An inspected movie with one audio track of `channels` channels read by `reader`.
struct AudioMovie {
    explicit AudioMovie(FakeReader reader, int64_t channels = 2) {
        // Taken before the reader is moved into the factory; the shared pointer is the test's
        // remaining view of what that reader is asked.
        log = reader.log;
        asset->readerFactory = test::scriptedReaders({std::move(reader)});
        info.asset = asset;
        info.readable = true;
        info.audio = AudioTrackInfo{{1, media::MediaType::audio}, "aac", 48000, channels, true};
    }

    // Both members empty is an outcome of its own: there was nothing to extract, and that is not a
    // failure.
    struct Outcome {
        std::optional<Json> report;
        std::string error;
    };
    Outcome extract() {
        Outcome outcome;
        try {
            // The report is set when decodeAudio returns, so after an exception it stays empty and
            // error holds the message.
            outcome.report = decodeAudio(info, wav);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        return outcome;
    }

    // Declared before `wav`, which is built from it: members are initialised in the order of their
    // declaration.
    test::TempDir dir;
    std::string wav = dir.file("sound.wav");
    std::shared_ptr<test::FakeAsset> asset = std::make_shared<test::FakeAsset>();
    std::shared_ptr<test::ReaderLog> log;
    AssetInfo info;
};

FakeReader playing(std::vector<FakeSample> samples) {
    FakeReader reader;
    reader.samples = std::move(samples);
    return reader;
}

TEST(AudioExtraction, WritesDeliveredBytesAndReportsTheDeliveredFormat) {
    // A sample without data in the middle of the track must add no bytes and must not end the
    // extraction.
    FakeSample noData = pcm(0.6, {});
    noData.data.reset();
    AudioMovie movie(playing({pcm(0.5, {1, 2, 3, 4, 5, 6, 7, 8}), noData, pcm(0.6, {9, 10, 11, 12})}));
    const auto outcome = movie.extract();
    ASSERT_EQ(outcome.error, "");
    ASSERT_TRUE(outcome.report);
    // The 12 bytes are the 8 and 4 of the two samples with data, and start is the time of the
    // first sample.
    const Json expected = {{"path", movie.wav}, {"sample_rate", 48000}, {"channels", 2},
                           {"bits", 16},        {"bytes", 12},          {"start", 0.5}};
    EXPECT_EQ(*outcome.report, expected);

    const std::string file = test::readFile(movie.wav);
    // A 44-byte WAV header and 12 bytes of sound. The RIFF size at offset 4 leaves out the first 8
    // bytes of the file, hence 56 - 8 = 48, while the size at offset 40 counts the sound alone.
    ASSERT_EQ(file.size(), 56u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(little32(file, 4), 48u);
    EXPECT_EQ(little16(file, 22), 2);
    EXPECT_EQ(little32(file, 24), 48000u);
    EXPECT_EQ(little16(file, 34), 16);
    EXPECT_EQ(little32(file, 40), 12u);
    EXPECT_EQ(file.substr(44), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"));

    ASSERT_EQ(movie.log->audioSettings.size(), 1u);
    // No channel count is requested for a stereo track, so the reader delivers the channels as
    // they are.
    EXPECT_FALSE(movie.log->audioSettings[0].numberOfChannels);
    EXPECT_EQ(movie.log->audioSettings[0].bitDepth, 16);
    EXPECT_FALSE(movie.log->audioSettings[0].isFloat);
}

TEST(AudioExtraction, AsksForAStereoMixOnlyAboveTwoChannels) {
    // Two and three stand on either side of the limit. The number varies in the inspected track
    // info, which is what the request is decided by; the delivered sample is the same each time.
    for (const int64_t channels : {1, 2, 3, 6}) {
        AudioMovie movie(playing({pcm(0, {0, 0, 0, 0})}), channels);
        ASSERT_EQ(movie.extract().error, "");
        const auto& requested = movie.log->audioSettings.at(0).numberOfChannels;
        if (channels > 2) {
            ASSERT_TRUE(requested) << channels;
            EXPECT_EQ(*requested, 2);
        } else {
            EXPECT_FALSE(requested) << channels;
        }
    }
}

TEST(AudioExtraction, NothingToExtractMakesNoFile) {
    AudioMovie none(playing({}));
    // Without a track, or with one that cannot be decoded, the reader must not even be started.
    none.info.audio.reset();
    EXPECT_FALSE(none.extract().report);
    EXPECT_EQ(none.log->starts, 0);

    AudioMovie undecodable(playing({pcm(0, {1, 2})}));
    undecodable.info.audio->decodable = false;
    EXPECT_FALSE(undecodable.extract().report);
    EXPECT_EQ(undecodable.log->starts, 0);

    // Here the track is fine but the reader ends without a sample or a failure. That gives no
    // report, no error and no file, so the file may not be created before the first sample
    // arrives.
    AudioMovie silent(playing({}));
    const auto outcome = silent.extract();
    EXPECT_EQ(outcome.error, "");
    EXPECT_FALSE(outcome.report);
    for (const AudioMovie* movie : {&none, &undecodable, &silent}) EXPECT_FALSE(std::filesystem::exists(movie->wav));
}

TEST(AudioExtraction, StartIsZeroWhenTheFirstTimeIsNotNumeric) {
    FakeSample first = pcm(0, {1, 2, 3, 4});
    // The second sample has a usable time of 1.0 s, but it is not taken as a substitute: start
    // describes the first sample or is 0.
    first.pts = Time::invalid();
    AudioMovie movie(playing({first, pcm(1.0, {5, 6, 7, 8})}));
    const auto outcome = movie.extract();
    ASSERT_TRUE(outcome.report);
    EXPECT_EQ((*outcome.report)["start"], 0.0);
}

// Failures before the first sample leave an existing file alone; later ones leave the
// partial file with its provisional header.
TEST(AudioExtraction, FailuresAndWhatTheyLeaveOnDisk) {
    struct Case {
        std::string name;
        FakeReader reader;
        std::string error;
        bool replacesOldFile;
    };
    FakeReader refusing;
    refusing.acceptsOutputs = false;
    FakeReader notStarting;
    notStarting.startFailure = "no session";
    // It has no samples, so its failure is met on the first read; failingLater delivers 4 bytes
    // first and so gets as far as replacing the file.
    FakeReader failingAtOnce;
    failingAtOnce.failure = "bad packet";
    FakeReader failingLater = playing({pcm(0, {1, 2, 3, 4})});
    failingLater.failure = "bad packet";
    FakeSample formatless = pcm(0, {1, 2});
    formatless.format.reset();
    // A format that is present but has no audio part must give the same error as no format at all.
    FakeSample noStreamDescription = pcm(0, {1, 2});
    noStreamDescription.format->audio.reset();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    // The rate has to be at least 1 Hz and fit the 32-bit field of a WAV header: 0.5 would be cut
    // to 0, and 5e9 is above 4294967295. The messages show the rate as delivered, before any
    // cutting.
    std::vector<Case> cases{
        {"refused output", refusing, "cannot read the audio track", false},
        {"not starting", notStarting, "audio decode failed: no session", false},
        {"failing before any sample", failingAtOnce, "audio decode failed: bad packet", false},
        {"no format", playing({formatless}), "audio decode produced no format description", false},
        {"no stream description", playing({noStreamDescription}), "audio decode produced no format description", false},
        {"failing later", failingLater, "audio decode failed: bad packet", true},
        {"nan rate", playing({pcm(0, {1, 2}, nan)}), "audio decode produced an unusable sample rate nan", false},
        {"infinite rate", playing({pcm(0, {1, 2}, infinity)}), "audio decode produced an unusable sample rate inf",
         false},
        {"zero rate", playing({pcm(0, {1, 2}, 0.5)}), "audio decode produced an unusable sample rate 0.5", false},
        {"huge rate", playing({pcm(0, {1, 2}, 5e9)}), "audio decode produced an unusable sample rate 5000000000",
         false},
    };
    for (Case& c : cases) {
        AudioMovie movie(c.reader);
        // The old text is the probe for whether the output was opened: if it is still there, the
        // failure came before any writing.
        test::writeFile(movie.wav, "old contents");
        const auto outcome = movie.extract();
        EXPECT_EQ(outcome.error, c.error) << c.name;
        const std::string file = test::readFile(movie.wav);
        if (!c.replacesOldFile) {
            EXPECT_EQ(file, "old contents") << c.name;
            continue;
        }
        // Finished with the samples written before the failure.
        ASSERT_EQ(file.size(), 48u) << c.name;
        // The file is 44 + 4 bytes, so the RIFF size is 48 - 8 = 40 and the sound size 4: the
        // sizes match what was written before the failure.
        EXPECT_EQ(little32(file, 4), 40u) << c.name;
        EXPECT_EQ(little32(file, 40), 4u) << c.name;
    }
}

// 44100.9 is cut to 44100, not rounded to 44101. The track is mono as well, so one frame is a
// single 2-byte sample.
TEST(AudioExtraction, AKeptRateIsTruncatedToWholeHertz) {
    AudioMovie movie(playing({pcm(0, {1, 2}, 44100.9, 1)}), 1);
    const auto outcome = movie.extract();
    ASSERT_TRUE(outcome.report) << outcome.error;
    EXPECT_EQ((*outcome.report)["sample_rate"], 44100);
    EXPECT_EQ((*outcome.report)["channels"], 1);
    EXPECT_EQ(little16(test::readFile(movie.wav), 32), 2);  // block align of mono 16-bit
}

}  // namespace
}  // namespace tavrino
