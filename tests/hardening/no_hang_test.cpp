// One input of the movie writer running far ahead of the other: the video ends long
// before the audio, or the audio long before the video. The writer paces its inputs
// against each other, so a feed that has finished must release the one still going.

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "support/frame_stream.h"
#include "hardening_support.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

constexpr auto bound = std::chrono::seconds(120);

/// `count` 64x64 NV12 frames at 25 fps (timescale 600).
std::string frames64(int count) {
    std::string input = test::headerLine(64, 64, {{"timescale", 600}});
    for (int i = 0; i < count; ++i) input += test::frameBytes(24 * i, 24, test::patternPayload(64 * 64 * 3 / 2, i));
    return input;
}

std::string wavOf(const test::TempDir& directory, double seconds) {
    const std::string wav = directory.file("sound.wav");
    test::runTool("ffmpeg", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=" + std::to_string(seconds),
                             "-ac", "2", "-c:a", "pcm_s16le", "-y", wav});
    return wav;
}

double seconds(const std::string& path, const std::string& entry) {
    return std::stod(test::runTool("ffprobe", {"-show_entries", entry, "-of", "default=nw=1:nk=1", path}));
}

TEST(NoHang, AudioFarLongerThanTheVideo) {
    test::TempDir directory;
    const std::string output = directory.file("long_audio.mp4");
    const test::ProcessResult result =
        test::runHelper({"encode", "--output", output, "--codec", "h264", "--audio", wavOf(directory, 12)},
                        frames64(2), bound);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NEAR(seconds(output, "format=duration"), 12.0, 0.1);
}

TEST(NoHang, VideoFarLongerThanTheAudio) {
    test::TempDir directory;
    const std::string output = directory.file("long_video.mp4");
    const test::ProcessResult result =
        test::runHelper({"encode", "--output", output, "--codec", "h264", "--audio", wavOf(directory, 0.1)},
                        frames64(300), bound);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NEAR(seconds(output, "format=duration"), 12.0, 0.1);
    EXPECT_NE(result.out.find("\"frames\":300"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tavrino
