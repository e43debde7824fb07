// Every frame format decode writes, against the ffmpeg tool's rawvideo output in the same
// pixel format, and what the header says of the frames as sent.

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
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runDecode;
using test::runTool;

// The tool's YUV output from a full-range source is squeezed into video range unless its
// scaler is told to keep the range, as decode does.
std::string rawPictures(const std::string& file, const media::FrameFormat& format) {
    std::vector<std::string> words{"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough"};
    if (file.find("_pc_") != std::string::npos && format.model != media::SampleModel::rgb)
        words.insert(words.end(), {"-vf", "scale=out_range=pc"});
    words.insert(words.end(), {"-f", "rawvideo", "-pix_fmt", std::string(format.name), "-"});
    return runTool("ffmpeg", words);
}

std::string allPayloads(const test::ParsedStream& stream) {
    std::string joined;
    for (const test::StreamFrame& frame : stream.frames) joined += frame.payload;
    return joined;
}

// Sources of every chroma layout and depth, BT.601, BT.709 and BT.2020, both ranges,
// odd sizes, and a real codec's pictures (whose rows the decoder pads).
const std::vector<std::string> sources = {
    "source_yuv420p_bt709_tv_64x48.mkv",        "source_yuv420p_smpte170m_pc_65x49.mkv",
    "source_yuv422p10le_bt709_tv_65x49.mkv",    "source_yuv444p_smpte170m_tv_64x48.mkv",
    "source_yuv444p10le_bt2020nc_pc_64x48.mkv", "video_only.mp4",
};

TEST(DecodeFormats, EveryFormatMatchesTheTool) {
    for (const std::string& name : sources) {
        const std::string file = fixture(name);
        for (const media::FrameFormat& format : media::frameFormats()) {
            const std::string pixelFormat(format.name);
            // P010 widened from 8 bits keeps its low bits clear (decode_ten_bit_test).
            if (pixelFormat == "p010le" && name.find("10le") == std::string::npos) continue;
            const test::ProcessResult result =
                runDecode({file, "--format", pixelFormat, "--max-frames", "3"});
            ASSERT_EQ(result.status, 0) << name << " " << pixelFormat << ": " << result.err;
            const test::ParsedStream stream = test::parseStream(result.out);
            ASSERT_EQ(stream.frames.size(), 3u) << name << " " << pixelFormat;
            EXPECT_EQ(stream.header["format"], pixelFormat);
            std::string expected = rawPictures(file, format);
            expected.resize(std::min(expected.size(), size_t(3) * stream.frames[0].length));
            EXPECT_TRUE(allPayloads(stream) == expected)
                << name << " " << pixelFormat << ": payloads differ";
        }
    }
}

// RGB frames carry no matrix and span the full range, whatever the source; YUV and gray
// frames keep the source's tags.
TEST(DecodeFormats, HeaderDescribesTheFramesAsSent) {
    struct Case {
        std::string source;
        std::string format;
        std::string matrix;
        bool fullRange;
    };
    const Case cases[] = {
        {"source_yuv420p_bt709_tv_64x48.mkv", "rgb24", "rgb", true},
        {"source_yuv420p_bt709_tv_64x48.mkv", "gbrpf32le", "rgb", true},
        {"source_yuv420p_bt709_tv_64x48.mkv", "yuv444p", "bt709", false},
        {"source_yuv420p_bt709_tv_64x48.mkv", "gray", "bt709", false},
        {"source_yuv420p_smpte170m_pc_65x49.mkv", "yuv420p", "smpte170m", true},
        {"source_yuv444p10le_bt2020nc_pc_64x48.mkv", "rgb48le", "rgb", true},
    };
    for (const Case& c : cases) {
        const test::ProcessResult result =
            runDecode({fixture(c.source), "--format", c.format, "--max-frames", "1"});
        ASSERT_EQ(result.status, 0) << c.source << " " << c.format << ": " << result.err;
        const Json header = test::parseStream(result.out).header;
        EXPECT_EQ(header["color"]["matrix"], c.matrix) << c.source << " " << c.format;
        EXPECT_EQ(header["full_range"], c.fullRange) << c.source << " " << c.format;
        EXPECT_EQ(header["color"]["primaries"],
                  c.source.find("bt2020") != std::string::npos  ? "bt2020"
                  : c.source.find("bt709") != std::string::npos ? "bt709"
                                                                : "smpte170m");
    }
}

TEST(DecodeFormats, RefusesAnUnknownName) {
    const test::ProcessResult result = runDecode({fixture("video_only.mp4"), "--format", "rgb"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_TRUE(result.err.starts_with(
        "tavrino-media: unsupported frame format rgb; use nv12, p010le, rgb24,"))
        << result.err;
}

// P010 at an odd width holds every chroma pair, the last column included: the top bits
// of each word are the sample of the planar layout of the source's depth. The
// ffmpeg tool leaves that column out too, so the planar frames are the reference.
TEST(DecodeFormats, OddWidthP010HoldsTheLastChromaColumn) {
    // 10-bit 4:2:0 at 321x241, which the tool only keeps odd when scaled there itself.
    test::TempDir dir;
    const std::string tenBit = dir.file("odd_10bit.mkv");
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.12", "-vf", "scale=321:241",
                       "-c:v", "ffv1", "-pix_fmt", "yuv420p10le", "-y", tenBit});
    struct Case {
        std::string fixture;
        std::vector<std::string> options;
        std::string planar;  // the same pictures as planar frames
        int shift;           // from the P010 word to the planar sample
    };
    const Case cases[] = {
        {tenBit, {}, "yuv420p10le", 6},
        {tenBit, {"--upright"}, "yuv420p10le", 6},
        {fixture("odd_size.mp4"), {"--format", "p010le"}, "yuv420p", 8},
    };
    const auto sample = [](const std::string& bytes, size_t index, size_t size) {
        return size == 1 ? unsigned(uint8_t(bytes[index])) : unsigned(uint8_t(bytes[2 * index])) | unsigned(uint8_t(bytes[2 * index + 1])) << 8;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture + " " + testing::PrintToString(c.options));
        std::vector<std::string> words{c.fixture, "--max-frames", "2"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const test::ProcessResult p010 = runDecode(words);
        words.insert(words.end(), {"--format", c.planar});
        const test::ProcessResult planar = runDecode(words);
        ASSERT_EQ(p010.status, 0) << p010.err;
        ASSERT_EQ(planar.status, 0) << planar.err;
        const test::ParsedStream ours = test::parseStream(p010.out);
        const test::ParsedStream reference = test::parseStream(planar.out);
        ASSERT_EQ(ours.header["format"], "p010le");
        ASSERT_EQ(ours.frames.size(), 2u);
        ASSERT_EQ(reference.frames.size(), 2u);
        const size_t width = ours.header["width"], height = ours.header["height"];
        ASSERT_EQ(width % 2, 1u);
        const size_t chromaWidth = (width + 1) / 2, chromaRows = (height + 1) / 2, planarSize = c.planar == "yuv420p" ? 1 : 2;
        for (size_t n = 0; n < 2; ++n) {
            const std::string& words16 = ours.frames[n].payload;
            const std::string& reference8or16 = reference.frames[n].payload;
            const size_t uStart = width * height, vStart = uStart + chromaWidth * chromaRows;
            size_t wrong = 0;
            for (size_t row = 0; row < chromaRows; ++row)
                for (size_t column = 0; column < chromaWidth; ++column) {
                    const size_t pair = width * height + 2 * (row * chromaWidth + column);
                    const size_t at = row * chromaWidth + column;
                    wrong += sample(words16, pair, 2) >> c.shift != sample(reference8or16, uStart + at, planarSize);
                    wrong += sample(words16, pair + 1, 2) >> c.shift != sample(reference8or16, vStart + at, planarSize);
                }
            EXPECT_EQ(wrong, 0u) << "frame " << n;
        }
    }
}

}  // namespace
}  // namespace tavrino
