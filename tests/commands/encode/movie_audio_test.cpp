// The sound of a movie given to `encode --audio`, through the built binary and checked
// with ffprobe: files whose headers mislead about their audio.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;
using test::runTool;

constexpr auto runLimit = std::chrono::seconds(120);

std::string decodedFrames(const std::string& path, const std::string& frames) {
    const auto result = runHelper({"decode", path, "--max-frames", frames}, {}, runLimit);
    if (result.status != 0) throw std::runtime_error("decode failed: " + result.err);
    return result.out;
}

// Seconds of sound in the first audio track, as the ffmpeg tool decodes it; 0 without one.
double soundSeconds(const std::string& movie) {
    const Json streams = Json::parse(runTool(
        "ffprobe", {"-of", "json", "-show_streams", "-select_streams", "a", movie}))["streams"];
    if (streams.empty()) return 0;
    const std::string pcm =
        runTool("ffmpeg", {"-i", movie, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    return double(pcm.size() / 2) / std::stod(streams[0]["sample_rate"].get<std::string>());
}

// An AVI whose audio header states one block still gives its whole two seconds, as
// decode --audio extracts them, whichever way encode takes the sound.
TEST(MovieAudio, AWrongLengthInTheHeaderKeepsTheWholeSound) {
    const std::string source = fixture("wrong_length.avi");
    test::TempDir directory;
    const std::string wav = directory.file("sound.wav");
    const std::string stream = runHelper({"decode", source, "--audio", wav}, {}, runLimit).out;
    ASSERT_NEAR(soundSeconds(wav), 2.0, 0.01);

    // The whole movie's frames, with the sound as the one audio file and as the source's
    // (its PCM copied into QuickTime, made AAC for MP4).
    for (const auto& [option, file] :
         {std::pair{"--audio", "out.mp4"}, std::pair{"--source", "out.mov"},
          std::pair{"--source", "out.mp4"}}) {
        SCOPED_TRACE(std::string(option) + " " + file);
        const std::string output = directory.file(file);
        const auto result = runHelper(
            {"encode", "--output", output, "--codec", "h264", option, source}, stream, runLimit);
        ASSERT_EQ(result.status, 0) << result.err;
        // AAC adds at most its priming and the padding of the last frame.
        EXPECT_NEAR(soundSeconds(output), 2.0, 2048.0 / 48000);
    }
}

// A track that is declared but gives no samples fails the encode with a line that names
// the file, instead of a silent movie reported as a success.
TEST(MovieAudio, ATrackWithoutSamplesFailsNamingTheFile) {
    const std::string source = fixture("no_audio_packets.avi");
    const std::string stream = decodedFrames(fixture("video_only.mp4"), "3");
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    const auto result = runHelper(
        {"encode", "--output", output, "--codec", "h264", "--audio", source}, stream, runLimit);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tavrino-media: no audio samples in " + source + "\n");
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// A WAV whose data holds no samples is a sound that ends at once: the movie is written
// without sound, as long as its frames, and the encode succeeds.
TEST(MovieAudio, AnEmptyWavGivesAMovieWithoutSound) {
    test::TempDir directory;
    const std::string wav = directory.file("empty.wav");
    runTool("ffmpeg", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "0", "-c:a", "pcm_s16le", wav});
    const std::string stream = decodedFrames(fixture("video_only.mp4"), "10");
    for (const char* name : {"out.mp4", "out.mkv"}) {
        SCOPED_TRACE(name);
        const std::string output = directory.file(name);
        const auto result =
            runHelper({"encode", "--output", output, "--codec", "h264", "--audio", wav}, stream, runLimit);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.err.empty()) << result.err;
        EXPECT_EQ(soundSeconds(output), 0);
        const Json format = Json::parse(runTool("ffprobe", {"-of", "json", "-show_format", output}))["format"];
        EXPECT_NEAR(std::stod(format["duration"].get<std::string>()), 0.4, 0.01);
    }
}

}  // namespace
}  // namespace tavrino
