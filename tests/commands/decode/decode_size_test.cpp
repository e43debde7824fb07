// decode --size: the frames equal the ffmpeg tool's scaler output at the same size, in
// every frame format, and the header says the size and pixel shape of the frames as sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "media/pixel_formats.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runDecode;
using test::runTool;

// The tool's scaler at the default flags (bicubic), keeping a full-range source's range
// in YUV as decode does.
std::string scaledPictures(const std::string& file, const std::string& format, const std::string& scale,
                           int frames) {
    std::string filter = "scale=" + scale;
    const media::FrameFormat* layout = media::frameFormatNamed(format);
    // A full-range source is recognised only by `_pc_` in its fixture name, so a new full-range
    // fixture must carry it too. RGB outputs get no out_range, as the limited or full choice is
    // asked for only when the output holds YUV or gray samples.
    if (file.find("_pc_") != std::string::npos && layout->model != media::SampleModel::rgb)
        filter += ":out_range=pc";
    // Passthrough timing keeps the tool from repeating or dropping pictures to fit a frame rate,
    // and `-frames:v` has to equal the --max-frames given to decode, or the two byte strings
    // differ in length. The final `-` sends the bare pictures one after another to standard
    // output.
    return runTool("ffmpeg", {"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", filter, "-frames:v",
                              std::to_string(frames), "-f", "rawvideo", "-pix_fmt", format, "-"});
}

// Raw video from the tool has nothing between its pictures, so the frame headers are left out here
// and only the payloads are joined, in stream order.
std::string allPayloads(const test::ParsedStream& stream) {
    std::string joined;
    for (const test::StreamFrame& frame : stream.frames) joined += frame.payload;
    return joined;
}

// Bit-exact: the same converter with the same filter and colour settings, in one pass.
TEST(DecodeSize, EveryFormatMatchesTheToolsScaler) {
    const std::string file = fixture("video_only.mp4");
    for (const media::FrameFormat& format : media::frameFormats()) {
        const std::string name(format.name);
        // The source is 320x240, so the first size shrinks it and the second doubles it. 161x91
        // also has two odd sides, which makes formats with subsampled chroma round their chroma
        // planes.
        for (const std::string size : {"161x91", "640x480"}) {
            const test::ProcessResult result = runDecode({file, "--format", name, "--size", size, "--max-frames", "2"});
            ASSERT_EQ(result.status, 0) << name << " " << size << ": " << result.err;
            const test::ParsedStream stream = test::parseStream(result.out);
            ASSERT_EQ(stream.frames.size(), 2u);
            std::string scale = size;
            // The scale filter is given its sides with a colon between them: 161x91 becomes
            // 161:91.
            std::replace(scale.begin(), scale.end(), 'x', ':');
            // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both
            // binary payloads on a mismatch.
            EXPECT_TRUE(allPayloads(stream) == scaledPictures(file, name, scale, 2))
                << name << " " << size << ": payloads differ";
        }
    }
}

// Other chroma layouts, depths, matrices and ranges, scaled both ways.
TEST(DecodeSize, OtherSourcesMatchTheToolsScaler) {
    struct Case {
        std::string source, format, size;
    };
    // The 65x49 sources are both shrunk, to 33x25, and doubled, to 130x98, so odd source sides
    // meet odd and even targets. For the `_pc_` sources, the yuv420p row makes the reference ask
    // for full range while the rgb24 row does not.
    const Case cases[] = {
        {"source_yuv422p10le_bt709_tv_65x49.mkv", "yuv422p10le", "33x25"},
        {"source_yuv422p10le_bt709_tv_65x49.mkv", "rgb48le", "130x98"},
        {"source_yuv420p_smpte170m_pc_65x49.mkv", "yuv420p", "31x17"},
        {"source_yuv420p_smpte170m_pc_65x49.mkv", "rgb24", "100x80"},
        {"source_yuv444p10le_bt2020nc_pc_64x48.mkv", "gbrpf32le", "32x24"},
        {"hevc10_322.mp4", "p010le", "160x120"},
    };
    for (const Case& c : cases) {
        const std::string file = fixture(c.source);
        const test::ProcessResult result = runDecode({file, "--format", c.format, "--size", c.size, "--max-frames", "3"});
        ASSERT_EQ(result.status, 0) << c.source << " " << c.format << ": " << result.err;
        std::string scale = c.size;
        std::replace(scale.begin(), scale.end(), 'x', ':');
        EXPECT_TRUE(allPayloads(test::parseStream(result.out)) == scaledPictures(file, c.format, scale, 3))
            << c.source << " " << c.format << " " << c.size << ": payloads differ";
    }
}

TEST(DecodeSize, HeaderSaysTheSizeAndPixelShapeSent) {
    struct Case {
        std::string source, format, size;
        int64_t width, height;
        Json pixelAspect;  // null: no member
    };
    // A missing side comes from the shape as displayed, and pixel_aspect then makes up for what
    // rounding changed: stored width times pixel shape times new height, over stored height times
    // new width. For x101 in rgb24 that is 320*101 : 240*135 = 32320:32400 = 404:405. For the
    // anamorphic x11 it is 320*16*11 : 240*11*21 = 64:63. Square pixels are told by leaving the
    // member out.
    const Case cases[] = {
        {"video_only.mp4", "rgb24", "160x", 160, 120, nullptr},
        {"video_only.mp4", "rgb24", "x101", 135, 101, Json::array({404, 405})},  // 134.7 -> 135
        {"video_only.mp4", "nv12", "x101", 134, 101, Json::array({202, 201})},   // even for 4:2:0
        {"video_only.mp4", "nv12", "101x", 101, 76, Json::array({304, 303})},   // 75.75 -> 76, even for 4:2:0
        {"video_only.mp4", "rgb24", "320x120", 320, 120, Json::array({1, 2})},
        {"anamorphic.mp4", "rgb24", "x240", 465, 240, Json::array({1024, 1023})},  // 320*16/11 = 465.45
        {"anamorphic.mp4", "rgb24", "320x240", 320, 240, Json::array({16, 11})},
        {"anamorphic.mp4", "rgb24", "x11", 21, 11, Json::array({64, 63})},
    };
    for (const Case& c : cases) {
        const test::ProcessResult result =
            runDecode({fixture(c.source), "--format", c.format, "--size", c.size, "--max-frames", "1"});
        ASSERT_EQ(result.status, 0) << c.source << " " << c.size << ": " << result.err;
        const test::ParsedStream stream = test::parseStream(result.out);
        EXPECT_EQ(stream.header["width"], c.width) << c.source << " " << c.size;
        EXPECT_EQ(stream.header["height"], c.height) << c.source << " " << c.size;
        // Absence is checked with contains(), so a header that spells out 1:1 fails too. In the
        // other branch a missing member reads as null, which fails the comparison with the
        // expected pair.
        if (c.pixelAspect.is_null())
            EXPECT_FALSE(stream.header.contains("pixel_aspect")) << c.source << " " << c.size;
        else
            EXPECT_EQ(stream.header.value("pixel_aspect", Json()), c.pixelAspect) << c.source << " " << c.size;
        ASSERT_EQ(stream.frames.size(), 1u);
    }
}

// A range gives the same pictures, now scaled, with the same times.
TEST(DecodeSize, WorksWithARange) {
    const std::string file = fixture("long_gop.mp4");
    const std::vector<std::string> range{"--start", "2.2", "--end", "2.5", "--format", "rgb24"};
    // Both runs get the same file and range and differ only in --size, so any change in frame
    // count or times comes from scaling.
    std::vector<std::string> plain{file}, scaled{file, "--size", "96x72"};
    plain.insert(plain.end(), range.begin(), range.end());
    scaled.insert(scaled.end(), range.begin(), range.end());
    const test::ProcessResult whole = runDecode(plain), small = runDecode(scaled);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(small.status, 0) << small.err;
    const test::ParsedStream wholeStream = test::parseStream(whole.out), smallStream = test::parseStream(small.out);
    // The loop below indexes both streams with one counter, so the counts must agree first. The
    // next check keeps an empty range from passing without comparing a picture.
    ASSERT_EQ(smallStream.frames.size(), wholeStream.frames.size());
    ASSERT_FALSE(smallStream.frames.empty());
    const int64_t timescale = smallStream.header["timescale"].get<int64_t>();
    // The reference starts at the beginning of the file, not at the range. At 25 frames a second
    // 100 pictures reach 4 s, well past the end at 2.5 s; a later range would need more of them.
    const std::string all = scaledPictures(file, "rgb24", "96:72", 100);
    // Three bytes a pixel and no row padding: 20736 bytes a picture.
    const size_t frameBytes = 96 * 72 * 3;
    for (size_t i = 0; i < smallStream.frames.size(); ++i) {
        EXPECT_EQ(smallStream.frames[i].pts, wholeStream.frames[i].pts);
        // long_gop.mp4 runs at 25 frames a second from 0.
        const size_t index = size_t(smallStream.frames[i].pts * 25 / timescale);
        // The time picks the reference picture: a frame at 2.2 s has index 55 and starts at byte
        // 55 * 20736 = 1140480.
        EXPECT_TRUE(smallStream.frames[i].payload == all.substr(index * frameBytes, frameBytes)) << "frame " << i;
    }
}

// One size for each kind of refusal: a zero side, a sign, a wrong separator, no side at all, and a
// side above the limit of 16384.
TEST(DecodeSize, RefusesASizeBeforeAnyOutput) {
    for (const std::string size : {"0x100", "-640x480", "640:480", "x", "100000x2"}) {
        const test::ProcessResult result = runDecode({fixture("video_only.mp4"), "--size", size});
        EXPECT_EQ(result.status, 1) << size;
        EXPECT_TRUE(result.out.empty()) << size;
        // Only the start of the message is compared, since syntax and range errors go on
        // differently; the geometry tests hold their full texts.
        EXPECT_TRUE(result.err.starts_with("tavrino-media: --size ")) << result.err;
        // One line feed means the whole error is a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// Sizes within the sides' range that the converter still refuses fail as the other
// --size checks do: before the header, with standard output empty.
TEST(DecodeSize, SizesTheScalerRefusesFailBeforeTheHeader) {
    // `error` is only the end of the message, from the source format on; the common beginning is
    // added where standard error is compared, and the same text labels a failure.
    struct Case {
        std::string fixture;
        std::vector<std::string> options;
        std::string error;
    };
    // Each side lies within 1 to 16384, so reading the size succeeds and the refusal has to come
    // from the converter. The rows without --format expect nv12, the default for this 8-bit
    // source.
    const Case cases[] = {
        {"video_only.mp4", {"--size", "3x6400"}, "yuv420p pictures from 320x240 to 3x6400 nv12"},
        {"video_only.mp4", {"--size", "2x16384"}, "yuv420p pictures from 320x240 to 2x16384 nv12"},
        {"video_only.mp4", {"--size", "5x16384", "--format", "rgb24"}, "yuv420p pictures from 320x240 to 5x16384 rgb24"},
        // The converter sees the turned picture.
        {"rotated90.mp4", {"--upright", "--size", "6400x3"}, "yuv420p pictures from 240x320 to 6400x3 nv12"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{fixture(c.fixture), "--max-frames", "1"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const test::ProcessResult result = runDecode(words);
        EXPECT_EQ(result.status, 1) << c.error;
        EXPECT_EQ(result.out, "") << c.error;
        // Standard error is compared whole, so an extra warning or a second line fails as well.
        EXPECT_EQ(result.err, "tavrino-media: video decode failed: cannot scale " + c.error + "\n");
    }
}

}  // namespace
}  // namespace tavrino
