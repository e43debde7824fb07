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
