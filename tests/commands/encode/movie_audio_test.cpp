// The sound of a movie given to `encode --audio`, through the built binary: files whose
// headers mislead about their audio.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;

constexpr auto runLimit = std::chrono::seconds(120);

std::string decodedFrames(const std::string& path, const std::string& frames) {
    const auto result = runHelper({"decode", path, "--max-frames", frames}, {}, runLimit);
    if (result.status != 0) throw std::runtime_error("decode failed: " + result.err);
    return result.out;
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

}  // namespace
}  // namespace tavrino
