// decode --upright: the pixels turned and mirrored as the display matrix shows them,
// against the ffmpeg tool's transpose and flip filters on the stored pictures, and a
// header that describes an upright picture.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runDecode;
using test::runTool;

// The stored pictures through `filters`, without the tool's own turning.
std::string toolPictures(const std::string& file, const std::string& filters, const std::string& format) {
    return runTool("ffmpeg", {"-noautorotate", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", filters,
                              "-frames:v", "2", "-f", "rawvideo", "-pix_fmt", format, "-"});
}

std::string allPayloads(const test::ParsedStream& stream) {
    std::string joined;
    for (const test::StreamFrame& frame : stream.frames) joined += frame.payload;
    return joined;
}

// The 321x241 fixtures, one per orientation, and the filters that show each as a
// viewer sees it (a mirrored matrix is read as upside down, then turned).
struct Orientation {
    std::string fixture;
    std::string filters;
    int64_t rotation;
    bool mirrored;
    bool turned;
};
const Orientation orientations[] = {
    {"odd_rotated90.mp4", "transpose=clock", 90, false, true},
    {"odd_rotated180.mp4", "hflip,vflip", 180, false, false},
    {"odd_rotated270.mp4", "transpose=cclock", 270, false, true},
    {"odd_mirrored.mp4", "hflip", 180, true, false},
    {"odd_mirrored90.mp4", "hflip,transpose=clock", 270, true, true},
};

TEST(DecodeUpright, PixelsMatchTheToolsTurns) {
    for (const Orientation& o : orientations) {
        const std::string file = fixture(o.fixture);
        for (const std::string format : {"yuv420p", "nv12", "rgb24", "gray", "yuv444p", "bgra"}) {
            const test::ProcessResult result = runDecode({file, "--upright", "--format", format, "--max-frames", "2"});
            ASSERT_EQ(result.status, 0) << o.fixture << " " << format << ": " << result.err;
            const test::ParsedStream stream = test::parseStream(result.out);
            ASSERT_EQ(stream.frames.size(), 2u);
            EXPECT_TRUE(allPayloads(stream) == toolPictures(file, o.filters, format))
                << o.fixture << " " << format << ": payloads differ";
        }
    }
}

TEST(DecodeUpright, HeaderDescribesAnUprightPicture) {
    for (const Orientation& o : orientations) {
        const std::string file = fixture(o.fixture);
        const Json stored = test::parseStream(runDecode({file, "--max-frames", "1"}).out).header;
        EXPECT_EQ(stored["rotation"], o.rotation) << o.fixture;
        EXPECT_EQ(stored["mirrored"], o.mirrored) << o.fixture;

        const Json upright = test::parseStream(runDecode({file, "--upright", "--max-frames", "1"}).out).header;
        EXPECT_EQ(upright["width"], o.turned ? 241 : 321) << o.fixture;
        EXPECT_EQ(upright["height"], o.turned ? 321 : 241) << o.fixture;
        EXPECT_EQ(upright["rotation"], 0) << o.fixture;
        EXPECT_EQ(upright["mirrored"], false) << o.fixture;
        EXPECT_EQ(upright["transform"], Json::array({1.0, 0.0, 0.0, 1.0})) << o.fixture;
    }
    // A picture stored upright is left as it is.
    const std::string plain = fixture("video_only.mp4");
    const test::ProcessResult asStored = runDecode({plain, "--max-frames", "2"});
    const test::ProcessResult upright = runDecode({plain, "--upright", "--max-frames", "2"});
    ASSERT_EQ(upright.status, 0) << upright.err;
    EXPECT_TRUE(asStored.out == upright.out);
}

// The size is that of the upright picture; a derived side follows its aspect.
TEST(DecodeUpright, SizeIsOfTheUprightPicture) {
    struct Case {
        std::string fixture, size, filters, format;
        int64_t width, height;
    };
    const Case cases[] = {
        {"odd_rotated90.mp4", "120x", "transpose=clock,scale=120:160", "nv12", 120, 160},  // 159.8 -> 160
        {"odd_rotated270.mp4", "x100", "transpose=cclock,scale=75:100", "rgb24", 75, 100},
        {"odd_mirrored90.mp4", "300x400", "hflip,transpose=clock,scale=300:400", "yuv420p", 300, 400},
        {"odd_rotated180.mp4", "160x120", "hflip,vflip,scale=160:120", "bgra", 160, 120},
    };
    for (const Case& c : cases) {
        const std::string file = fixture(c.fixture);
        const test::ProcessResult result =
            runDecode({file, "--upright", "--size", c.size, "--format", c.format, "--max-frames", "2"});
        ASSERT_EQ(result.status, 0) << c.fixture << ": " << result.err;
        const test::ParsedStream stream = test::parseStream(result.out);
        EXPECT_EQ(stream.header["width"], c.width) << c.fixture;
        EXPECT_EQ(stream.header["height"], c.height) << c.fixture;
        EXPECT_TRUE(allPayloads(stream) == toolPictures(file, c.filters, c.format)) << c.fixture << ": payloads differ";
    }
}

// Pixels that are not square turn with the picture: 16:11 pixels on their side are 11:16.
TEST(DecodeUpright, PixelAspectTurnsWithThePicture) {
    const std::string file = fixture("anamorphic_rotated90.mp4");
    struct Case {
        std::vector<std::string> options;
        Json pixelAspect;  // null for square pixels
    };
    const Case cases[] = {
        {{}, Json::array({16, 11})},
        {{"--upright"}, Json::array({11, 16})},
        // 240 wide pictures of 11:16 pixels are 165 wide on screen; 320 high stays 320.
        {{"--upright", "--size", "165x320"}, Json()},
        {{"--upright", "--size", "240x320"}, Json::array({11, 16})},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{file, "--max-frames", "1"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const test::ProcessResult result = runDecode(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const Json header = test::parseStream(result.out).header;
        EXPECT_EQ(header.value("pixel_aspect", Json()), c.pixelAspect) << testing::PrintToString(c.options);
    }
}

}  // namespace
}  // namespace tavrino
