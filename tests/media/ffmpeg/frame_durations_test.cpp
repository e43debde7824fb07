// Every picture gets the duration of the packet it was coded in, also where the decoder's
// frame threads lose it on the way (fragmented movies, B-frames).

#include <gtest/gtest.h>

#include <map>

#include "media/pixel_formats.h"
#include "reading_helpers.h"

namespace tavrino::test {
namespace {

// ffprobe's packet durations of the first video track by presentation time.
std::map<int64_t, int64_t> packetDurations(const std::string& path) {
    const Json probe = probeJson(path, "packet=pts,duration", "v:0");
    std::map<int64_t, int64_t> durations;
    for (const Json& packet : probe["packets"])
        if (packet.contains("pts") && packet.contains("duration"))
            durations[integerOf(packet["pts"])] = integerOf(packet["duration"]);
    return durations;
}

int32_t timescaleOf(const std::string& path) {
    const Json probe = probeJson(path, "stream=time_base", "v:0");
    const std::string base = probe["streams"][0]["time_base"];
    return std::stoi(base.substr(base.find('/') + 1));
}

TEST(FrameDurations, EveryPictureHasItsPacketsDuration) {
    for (const char* name : {"frag_h264.mp4", "frag_hevc.mp4", "clip.mkv", "clip.ts", "long_gop.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        const std::map<int64_t, int64_t> durations = packetDurations(path);
        const int32_t timescale = timescaleOf(path);
        const ReadTrack read = readVideo(path, media::pixel_format::nv12VideoRange);
        EXPECT_EQ(read.status, media::ReaderStatus::completed) << read.error.value_or("");
        ASSERT_EQ(read.pts.size(), durations.size());
        for (size_t i = 0; i < read.pts.size(); ++i) {
            const int64_t pts = ticks(read.pts[i], timescale);
            const auto packet = durations.find(pts);
            ASSERT_NE(packet, durations.end()) << "no packet shown at " << pts;
            ASSERT_GT(packet->second, 0) << "the fixture should give every packet a duration";
            ASSERT_TRUE(read.durations[i].isNumeric()) << "picture " << i << " has no duration";
            EXPECT_EQ(ticks(read.durations[i], timescale), packet->second) << "picture " << i;
        }
    }
}

}  // namespace
}  // namespace tavrino::test
