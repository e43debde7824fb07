// probe on movies whose containers do not declare a track's duration or rate the way an
// MP4 does: the reported duration, frame estimate and rate agree with what decoding the
// same file gives, and the decode header carries the same numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"
#include "support/frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"

namespace tavrino {
namespace {

using test::fixture;

constexpr std::chrono::seconds timeout(120);

struct Decoded {
    Json header;
    int64_t frames = 0;
    double span = 0;  // seconds from the first picture's time to the end of the last one
};

Decoded decodeAll(const std::string& path) {
    const test::ProcessResult result = test::runHelper({"decode", path}, {}, timeout);
    EXPECT_EQ(result.status, 0) << result.err;
    const test::ParsedStream stream = test::parseStream(result.out);
    Decoded decoded;
    decoded.header = stream.header;
    decoded.frames = int64_t(stream.frames.size());
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t end = std::numeric_limits<int64_t>::min();
    for (const test::StreamFrame& frame : stream.frames) {
        EXPECT_GT(frame.duration, 0) << "a picture without a duration at " << frame.pts;
        first = std::min(first, frame.pts);
        end = std::max(end, frame.pts + frame.duration);
    }
    if (!stream.frames.empty()) decoded.span = double(end - first) / decoded.header["timescale"].get<double>();
    return decoded;
}

Json probeVideo(const std::string& path) {
    const test::ProcessResult result = test::runHelper({"probe", path}, {}, timeout);
    EXPECT_EQ(result.status, 0) << result.err;
    return Json::parse(result.out)["video"];
}

TEST(ProbeContainers, DurationFramesAndRateAgreeWithTheDecodedPictures) {
    for (const char* name :
         {"clip.mkv", "clip_no_rate.mkv", "clip_vp9.webm", "clip_vp8.webm", "clip.flv", "clip.ts", "long_gop.ts",
          "clip.avi", "raw.h264", "frag_unknown.mp4", "frag_h264.mp4", "h264_aac.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        const Json video = probeVideo(path);
        ASSERT_TRUE(video.is_object());
        const Decoded decoded = decodeAll(path);
        ASSERT_GT(decoded.frames, 1);
        const double frameTime = decoded.span / double(decoded.frames);

        const double duration = video["duration"].get<double>();
        EXPECT_LE(std::fabs(duration - decoded.span), frameTime) << "duration " << duration << " s";
        const int64_t frames = video["frames"].get<int64_t>();
        EXPECT_LE(std::abs(frames - decoded.frames), 0.01 * double(decoded.frames) + 1) << frames << " frames";
        const double rate = video["nominal_fps"].get<double>();
        const double decodedRate = double(decoded.frames) / decoded.span;
        EXPECT_NEAR(rate, decodedRate, 0.01 * decodedRate) << rate << " fps";

        // The header copies the estimate and the rate.
        EXPECT_EQ(decoded.header["frames"], video["frames"]);
        EXPECT_EQ(decoded.header["nominal_fps"], video["nominal_fps"]);
    }
}

TEST(ProbeContainers, AnUnknownMovieDurationGivesWayToTheTracks) {
    // The movie header says "unknown" (all ones), which FFmpeg takes for 143165 s.
    const std::string path = fixture("frag_unknown.mp4");
    const test::ProcessResult result = test::runHelper({"probe", path}, {}, timeout);
    ASSERT_EQ(result.status, 0) << result.err;
    const Json report = Json::parse(result.out);
    EXPECT_NEAR(report["duration"].get<double>(), 2.002, 0.001);
    EXPECT_NEAR(report["video"]["duration"].get<double>(), 2.002, 0.001);
    EXPECT_EQ(report["video"]["frames"], 60);
}

TEST(ProbeContainers, CodecCodesAreTheSampleEntryCodesWhateverTheContainer) {
    struct Case {
        const char* fixture;
        const char* video;
        int64_t bitDepth;
        const char* audio;  // "" for none
    };
    const Case cases[] = {
        // Other containers: the code an MP4 sample entry would carry.
        {"clip.mkv", "avc1", 8, "aac"},
        {"clip.flv", "avc1", 8, "aac"},
        {"clip.ts", "avc1", 8, "aac"},
        {"clip.avi", "avc1", 8, ".mp3"},  // AVI tags it "H264"
        {"xvid.avi", "mp4v", 8, ""},      // ... and this one "XVID"
        {"clip_vp9.webm", "vp09", 8, "opus"},
        {"clip_vp8.webm", "vp08", 8, "vorb"},
        {"av1.mkv", "av01", 8, ""},
        {"hevc10.mkv", "hvc1", 10, ""},  // parameter sets in the decoder configuration record
        {"hevc10.ts", "hev1", 10, ""},   // parameter sets in the stream: MPEG-TS tags it "HEVC"
        // MP4 and QuickTime files keep their own sample-entry codes.
        {"h264_aac.mp4", "avc1", 8, "aac"},
        {"hevc10_hlg.mov", "hvc1", 10, ""},
        {"odd_size.mp4", "mp4v", 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const test::ProcessResult result = test::runHelper({"probe", fixture(c.fixture)}, {}, timeout);
        ASSERT_EQ(result.status, 0) << result.err;
        const Json report = Json::parse(result.out);
        EXPECT_EQ(report["video"]["codec"], c.video);
        EXPECT_EQ(report["video"]["bit_depth"], c.bitDepth);
        if (*c.audio)
            EXPECT_EQ(report["audio"]["codec"], c.audio);
        else
            EXPECT_TRUE(report["audio"].is_null());
    }
}

}  // namespace
}  // namespace tavrino
