// decode → encode round trips of what an application usually leaves alone: where the
// sound sits against the pictures, the shape of the pixels and the HDR mastering
// records. Checked with the ffmpeg and ffprobe tools, not with the helper's own reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;
using test::runTool;

constexpr auto runLimit = std::chrono::seconds(120);

std::string decoded(const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"decode", path};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto result = runHelper(arguments, {}, runLimit);
    if (result.status != 0) throw std::runtime_error("decode failed: " + result.err);
    return result.out;
}

void encoded(const std::string& stream, const std::string& output, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"encode", "--output", output};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto result = runHelper(arguments, stream, runLimit);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

Json firstStream(const std::string& path, const std::string& selector) {
    const Json probed =
        Json::parse(runTool("ffprobe", {"-of", "json", "-show_streams", "-select_streams", selector, path}));
    if (probed["streams"].empty()) throw std::runtime_error("no " + selector + " stream in " + path);
    return probed["streams"][0];
}

double number(const Json& text) { return std::stod(text.get<std::string>()); }

// Where the loudest sample of the first audio track is shown: the track's start time
// plus the sample's place in what the ffmpeg tool decodes.
double clickTime(const std::string& movie) {
    const Json audio = firstStream(movie, "a:0");
    const std::string pcm = runTool("ffmpeg", {"-i", movie, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    size_t loudest = 0;
    int peak = -1;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const int sample = std::abs(int16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8));
        if (sample > peak) {
            peak = sample;
            loudest = i / 2;
        }
    }
    return number(audio["start_time"]) + double(loudest) / number(audio["sample_rate"]);
}

TEST(MetadataRoundTrip, LateAudioKeepsItsPlaceAgainstThePictures) {
    const std::string source = fixture("late_audio.mp4");
    const double sourceClick = clickTime(source);
    ASSERT_NEAR(sourceClick, 1.0, 0.002);  // the fixture is what it says
    ASSERT_EQ(number(firstStream(source, "v:0")["start_time"]), 0.0);

    test::TempDir directory;
    const std::string wav = directory.file("sound.wav");
    const std::string stream = decoded(source, {"--audio", wav});
    const double start = test::parseStream(stream).header["audio"]["start"].get<double>();
    ASSERT_GT(start, 0.4);

    // The WAV placed with the header's start, and the source movie's own sound as it is.
    const std::vector<std::vector<std::string>> cases = {
        {"--audio", wav, "--audio-start", Json(start).dump()},
        {"--audio", source},
    };
    for (const std::vector<std::string>& audio : cases) {
        SCOPED_TRACE(audio.back());
        const std::string output = directory.file("synced.mp4");
        std::vector<std::string> options = {"--codec", "h264"};
        options.insert(options.end(), audio.begin(), audio.end());
        encoded(stream, output, options);
        EXPECT_EQ(number(firstStream(output, "v:0")["start_time"]), 0.0);
        // Within one AAC frame of where it was.
        EXPECT_NEAR(clickTime(output), sourceClick, 1024.0 / 48000);
    }
}

}  // namespace
}  // namespace tavrino
