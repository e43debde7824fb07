// The decode command on movies in other containers and layouts than a plain MP4: the
// stream header's counts and every frame's time agree with what the ffmpeg tools read.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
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
using test::runTool;

constexpr std::chrono::seconds timeout(120);

test::ParsedStream decoded(const std::string& file) {
    const test::ProcessResult result = test::runHelper({"decode", file}, {}, timeout);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return test::parseStream(result.out);
}

int64_t number(const Json& value) {
    return value.is_string() ? std::stoll(value.get<std::string>()) : value.get<int64_t>();
}

TEST(DecodeContainers, EveryFrameCarriesItsPacketsDuration) {
    for (const char* name : {"frag_h264.mp4", "frag_hevc.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = fixture(name);
        const Json probe = Json::parse(runTool(
            "ffprobe", {"-select_streams", "v:0", "-show_entries", "packet=pts,duration", "-of", "json", file}));
        std::map<int64_t, int64_t> durations;
        for (const Json& packet : probe["packets"]) durations[number(packet["pts"])] = number(packet["duration"]);

        const test::ParsedStream stream = decoded(file);
        ASSERT_TRUE(stream.complete);
        ASSERT_EQ(stream.frames.size(), durations.size());
        for (size_t n = 0; n < stream.frames.size(); ++n) {
            const auto packet = durations.find(stream.frames[n].pts);
            ASSERT_NE(packet, durations.end()) << "frame " << n << " at " << stream.frames[n].pts;
            EXPECT_EQ(stream.frames[n].duration, packet->second) << "frame " << n;
            EXPECT_GT(stream.frames[n].duration, 0) << "frame " << n;
        }
    }
}

// An MP4 whose sample table gives every sample a duration of 0 has all its pictures at
// time 0. They are shown one after another at the track's rate (its 25 samples over its
// one second), by decode and probe alike, so that decode | encode makes a movie of them.
TEST(DecodeContainers, PicturesWhoseTimesNeverAdvanceFollowEachOtherAtTheTracksRate) {
    test::TempDir directory;
    const std::string timed = directory.file("timed.mp4");
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "libx264", "-bf", "0",
                       "-video_track_timescale", "12800", timed});
    std::string bytes = test::readFile(timed);
    const size_t box = bytes.find("stts");
    ASSERT_NE(box, std::string::npos);
    const auto word = [&bytes](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    for (uint32_t entry = 0; entry < word(box + 8); ++entry) bytes.replace(box + 16 + 8 * entry, 4, 4, '\0');
    const std::string still = directory.file("still.mp4");
    test::writeFile(still, bytes);

    const Json probe = Json::parse(test::runHelper({"probe", still}, {}, timeout).out)["video"];
    EXPECT_EQ(probe["nominal_fps"], 25);
    EXPECT_EQ(probe["frames"], 25);
    const test::ParsedStream stream = decoded(still);
    ASSERT_EQ(stream.frames.size(), 25u);
    for (size_t index = 0; index < stream.frames.size(); ++index) {
        EXPECT_EQ(stream.frames[index].pts, int64_t(index) * 512) << index;
        EXPECT_EQ(stream.frames[index].duration, 512) << index;
    }
    const std::string output = directory.file("out.mp4");
    const test::ProcessResult encoded =
        test::runHelper({"encode", "--output", output, "--codec", "h264"}, stream.bytes(), timeout);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(Json::parse(encoded.out)["frames"], 25);
}

TEST(DecodeContainers, TenBitHevcInMpegTsComesOutAsP010) {
    const test::ParsedStream stream = decoded(fixture("hevc10.ts"));
    const Json header = stream.header;
    EXPECT_EQ(header["codec"], "hev1");
    EXPECT_EQ(header["format"], "p010le");
    EXPECT_EQ(stream.frames.size(), 25u);
}

TEST(DecodeContainers, DamagedAudioFramesAreSkippedAndTheWavIsComplete) {
    // An MP3 with damaged frames and garbage around it is extracted to the end.
    const std::string mp3 = fixture("damaged.mp3");
    test::TempDir dir;
    const std::string wav = dir.file("sound.wav");
    const test::ProcessResult audio = test::runHelper({"decode", mp3, "--audio", wav, "--no-video"}, {}, timeout);
    EXPECT_EQ(audio.status, 0) << audio.err;
    EXPECT_EQ(audio.err, "");
    const Json report = Json::parse(audio.out)["audio"];
    ASSERT_TRUE(report.is_object()) << audio.out;
    EXPECT_GT(report["bytes"].get<int64_t>(), 44100 * 2 * 3 / 2);
}

}  // namespace
}  // namespace tavrino
