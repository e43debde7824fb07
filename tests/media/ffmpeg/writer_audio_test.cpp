/*
 * Writes short movies with a sound track and checks with ffprobe, and once on decoded samples,
 * where the sound starts, how long it lasts and how it is coded. The first tests describe a movie
 * in a MovieSpec, let writeMovie produce it and then probe the file. The two failure tests drive
 * the writer by hand in the order it needs: add the tracks, startWriting, startSession, append,
 * end both inputs, finish. The last test only asks canEncode and writes no movie. Video times are
 * ticks of 1/600 s, so a step of 24 is one frame at 25 fps.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "writing_helpers.h"

namespace tavrino::test {
namespace {

using media::FileType;

// ffprobe prints times as JSON strings, not numbers. A field that is absent or not a number throws
// here and so fails the test, instead of passing as zero.
double seconds(const Json& value) { return std::stod(value.get<std::string>()); }

TEST(WriterAudio, EncodesAacAtTheSampleRateAndChannelCount) {
    struct Case {
        FileType type;
        int rate;
        uint32_t channels;
    };
    for (const Case c : {Case{FileType::mpeg4, 48000, 2}, Case{FileType::quickTimeMovie, 44100, 1}}) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        const std::string path = dir.file(c.type == FileType::quickTimeMovie ? "sound.mov" : "sound.mp4");
        MovieSpec spec;
        spec.type = c.type;
        spec.times = evenTimes(25, 24);
        spec.audio = AudioSpec{c.rate, c.channels, 1.0, 0.0, 128000, 1000};
        const MovieResult result = writeMovie(path, spec);
        ASSERT_TRUE(result.completed()) << result.error.value_or("");
        const Json stream = probeStream(path, "a:0");
        EXPECT_EQ(stream["codec_name"], "aac");
        EXPECT_EQ(stream["profile"], "LC");
        EXPECT_EQ(stream["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(stream["channels"], c.channels);
        // The encoder's priming is cut by an edit list: the sound starts at zero and
        // lasts as long as the samples given.
        EXPECT_NEAR(seconds(stream["start_time"]), 0, 1e-9);
        // The tolerance is tighter than AAC's packet grid. One second at 48 kHz is 46.875 packets
        // of 1024 samples, so a track left at 47 whole packets would last 1.0027 s and fail.
        EXPECT_NEAR(seconds(stream["duration"]), 1.0, 0.001);
    }
}

// The two cases put the end of the movie on either side: 2.5 s of sound outlasts the video, and
// 0.4 s of sound ends before it.
TEST(WriterAudio, MovieLastsUntilTheLaterOfVideoAndAudio) {
    struct Case {
        double audioSeconds;
        double expected;
    };
    // 25 frames of 1/25 s: the video ends at 1 s.
    for (const Case c : {Case{2.5, 2.5}, Case{0.4, 1.0}}) {
        SCOPED_TRACE(c.audioSeconds);
        TempDir dir;
        const std::string path = dir.file("movie.mp4");
        MovieSpec spec;
        spec.times = evenTimes(25, 24);
        spec.audio = AudioSpec{48000, 2, c.audioSeconds};
        ASSERT_TRUE(writeMovie(path, spec).completed());
        EXPECT_NEAR(seconds(probeFormat(path)["duration"]), c.expected, 0.01);
        // The longer sound must not add or repeat pictures, nor the shorter one drop them.
        EXPECT_EQ(probeStream(path, "v:0")["nb_frames"], "25");
    }
}

// The session starts at the first frame, 300/600 = 0.5 s, and that moment becomes zero in the
// file. The first half second of sound is cut, which leaves 2.0 - 0.5 = 1.5 s. The movie lasts as
// long, since its video covers only 1.0 s from there.
TEST(WriterAudio, AudioBeforeTheSessionStartIsNotPresented) {
    TempDir dir;
    const std::string path = dir.file("late.mov");
    MovieSpec spec;
    spec.type = FileType::quickTimeMovie;
    // Video from 0.5 s to 1.5 s; audio from 0 s to 2 s.
    spec.times = evenTimes(25, 24, 300);
    spec.audio = AudioSpec{48000, 2, 2.0};
    ASSERT_TRUE(writeMovie(path, spec).completed());
    const Json audio = probeStream(path, "a:0");
    EXPECT_NEAR(seconds(audio["start_time"]), 0, 1e-9);
    EXPECT_NEAR(seconds(audio["duration"]), 1.5, 0.001);
    EXPECT_NEAR(seconds(probeStream(path, "v:0")["start_time"]), 0, 1e-9);
    EXPECT_NEAR(seconds(probeFormat(path)["duration"]), 1.5, 0.01);
}

// Half a second of sound is given from 0.25 s on. The track itself still has to start at zero and
// end at 0.75 s, so the gap must be filled rather than closed up.
TEST(WriterAudio, AudioStartingAfterTheVideoKeepsItsPlace) {
    TempDir dir;
    const std::string path = dir.file("offset.mp4");
    MovieSpec spec;
    spec.times = evenTimes(25, 24);
    spec.audio = AudioSpec{48000, 1, 0.5, 0.25};
    ASSERT_TRUE(writeMovie(path, spec).completed());
    // Silence fills the first quarter second, then the tone ends at 0.75 s.
    const Json audio = probeStream(path, "a:0");
    EXPECT_NEAR(seconds(audio["start_time"]), 0, 1e-9);
    EXPECT_NEAR(seconds(audio["duration"]), 0.75, 0.001);
    const std::string raw = dir.file("sound.raw");
    // Decoding to raw 16-bit samples shows where the tone really lies, which the probed times
    // alone cannot tell.
    runTool("ffmpeg", {"-i", path, "-map", "0:a", "-f", "s16le", "-y", raw});
    const std::string pcm = readFile(raw);
    // Largest absolute sample between two times in seconds. The sound is mono, so sample n sits at
    // byte 2n; more channels would need a wider stride.
    const auto loudest = [&](double from, double to) {
        int peak = 0;
        for (auto index = static_cast<size_t>(from * 48000); index < static_cast<size_t>(to * 48000); ++index) {
            int16_t value = 0;
            std::memcpy(&value, pcm.data() + index * 2, 2);
            peak = std::max(peak, std::abs(int{value}));
        }
        return peak;
    };
    // The last window ends at 0.7 s, which is 33600 samples or 67200 bytes. Stopping here on
    // shorter output keeps loudest from reading past the end.
    ASSERT_GE(pcm.size(), 0.7 * 48000 * 2);
    // Both windows stay 0.05 s away from the onset at 0.25 s, because a lossy codec smears a sharp
    // start into its surroundings.
    EXPECT_LT(loudest(0.0, 0.2), 100);
    EXPECT_GT(loudest(0.3, 0.7), 4000);
}

TEST(WriterAudio, TheFirstFailureIsRaisedByEveryLaterCall) {
    TempDir dir;
    auto writer = media::ffmpeg::makeMovieWriter(dir.file("failed.mp4"), FileType::mpeg4);
    MovieSpec spec;
    const AudioSpec sound{48000, 2, 1.0};
    ASSERT_TRUE(writer->addVideoTrack(videoSettings(spec), {spec.pixelFormat, 160, 120}, {}));
    ASSERT_TRUE(writer->addAudioTrack(audioSettings(sound)));
    writer->startWriting();
    writer->startSession(media::Time::make(0, 600));
    // The buffer is taken while the writer is still healthy, since the pool is gone after the
    // failure.
    media::PixelBufferRef buffer = writer->pixelBufferPool()->makeBuffer();
    paint(*buffer, 0);
    writer->appendVideo(*buffer, media::Time::make(24, 600));
    std::string reason;
    try {
        writer->appendVideo(*buffer, media::Time::make(24, 600));
    } catch (const media::PlatformError& error) {
        reason = error.description();
    }
    // If the second append had not thrown, reason would be empty and the search would fail here
    // too.
    ASSERT_NE(reason.find("is not later than the previous frame time"), std::string::npos) << reason;

    // The audio, the pool and the finish all hear of the video's failure.
    PcmSample sample = tone(sound, 0, 1024);
    // The inner catch compares the text and throws again, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        try { writer->appendAudio(sample); } catch (const media::PlatformError& error) {
            EXPECT_EQ(error.description(), reason);
            throw;
        },
        media::PlatformError);
    EXPECT_EQ(writer->pixelBufferPool(), nullptr);
    // Ending the inputs must not throw even on a failed writer; only the finish reports the
    // failure.
    writer->endVideo();
    writer->endAudio();
    EXPECT_THROW(
        try { writer->finish(media::Time::make(48, 600)); } catch (const media::PlatformError& error) {
            EXPECT_EQ(error.description(), reason);
            throw;
        },
        media::PlatformError);
}

// A failed append still leaves a playable file: finish throws, but only after it has written out
// what was accepted before.
TEST(WriterAudio, AMovieCutShortByAFailureIsStillFinishedWithWhatCameBefore) {
    TempDir dir;
    const std::string path = dir.file("cut.mp4");
    auto writer = media::ffmpeg::makeMovieWriter(path, FileType::mpeg4);
    writer->setOptimizeForNetworkUse(true);
    MovieSpec spec;
    const AudioSpec sound{48000, 2, 1.0};
    ASSERT_TRUE(writer->addVideoTrack(videoSettings(spec), {spec.pixelFormat, 160, 120}, {}));
    ASSERT_TRUE(writer->addAudioTrack(audioSettings(sound)));
    writer->startWriting();
    writer->startSession(media::Time::make(0, 600));
    // Ten frames of 1/25 s with the sound beside them; the eleventh repeats a time.
    for (int index = 0; index < 10; ++index) {
        media::PixelBufferRef buffer = writer->pixelBufferPool()->makeBuffer();
        paint(*buffer, index);
        writer->appendVideo(*buffer, media::Time::make(24 * index, 600));
        // 48000 / 25 = 1920 samples, exactly the sound that belongs to one frame.
        PcmSample sample = tone(sound, 1920 * index, 1920);
        writer->appendAudio(sample);
    }
    {
        media::PixelBufferRef buffer = writer->pixelBufferPool()->makeBuffer();
        // 24 * 9 = 216 is the time of the tenth frame, so this one is refused and must not be
        // counted below.
        EXPECT_THROW(writer->appendVideo(*buffer, media::Time::make(24 * 9, 600)), media::PlatformError);
    }
    writer->endVideo();
    writer->endAudio();
    EXPECT_THROW(writer->finish(media::Time::make(240, 600)), media::PlatformError);

    // Every frame the encoder held back is there, the index at the front.
    const Json video = probeStream(path, "v:0");
    EXPECT_EQ(video["nb_frames"], "10");
    // Ten frames of 24 ticks are 240/600 = 0.4 s, so the last accepted frame keeps its full
    // length.
    EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), 0.4, 0.001);
    EXPECT_FALSE(probeStream(path, "a:0").empty());
    const std::vector<std::string> boxes = topLevelBoxes(path);
    const auto index = std::find(boxes.begin(), boxes.end(), "moov");
    ASSERT_NE(index, boxes.end());
    EXPECT_LT(index, std::find(boxes.begin(), boxes.end(), "mdat"));
}

TEST(WriterAudio, SettingsAnswerWhatAacCanCarry) {
    struct Case {
        const char* name;
        double rate;
        int64_t channels;
        int64_t bitRate;
        bool accepted;
    };
    // The ceiling follows from AAC's limit of 6144 bits per channel in a packet of 1024 samples.
    // At 8 kHz mono that is 8000 / 1024 * 6144 = 48000 bit/s, so 32000 fits and 192000 does not.
    // At 44.1 kHz mono the limit is 264600, and the same 192000 is accepted.
    const Case cases[] = {
        {"48 kHz stereo 192k", 48000, 2, 192000, true},
        {"44.1 kHz mono 192k", 44100, 1, 192000, true},
        {"8 kHz mono 32k", 8000, 1, 32000, true},
        {"bit rate 1", 48000, 2, 1, false},
        {"above the format's ceiling", 8000, 1, 192000, false},
        {"rate outside the table", 47000, 2, 192000, false},
        {"fractional rate", 44100.5, 2, 192000, false},
        {"three channels", 48000, 3, 192000, false},
        {"no channels", 48000, 0, 192000, false},
    };
    TempDir dir;
    auto writer = media::ffmpeg::makeMovieWriter(dir.file("never.mp4"), FileType::mpeg4);
    // The writer has no tracks and has not started: canEncode must answer from the settings alone.
    for (const Case& c : cases) {
        media::AudioSettings settings;
        settings.sampleRate = c.rate;
        settings.numberOfChannels = c.channels;
        settings.encoderBitRate = c.bitRate;
        EXPECT_EQ(writer->canEncode(settings), c.accepted) << c.name;
    }
    // Same numbers as the accepted stereo case, so only the format can be the reason for the
    // refusal.
    media::AudioSettings notAac;
    notAac.formatID = media::fourCharCode("lpcm");
    notAac.sampleRate = 48000;
    notAac.numberOfChannels = 2;
    notAac.encoderBitRate = 192000;
    EXPECT_FALSE(writer->canEncode(notAac));
}

}  // namespace
}  // namespace tavrino::test
