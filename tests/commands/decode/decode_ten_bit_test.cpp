// P010 frames from the decode command, checked against the ffmpeg tool.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runDecode;
using test::little16;
using test::runTool;

size_t probedFrameCount(const std::string& file) {
    const std::string lines =
        runTool("ffprobe", {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                            "csv=p=0", file});
    return std::stoul(lines);
}

std::string rawPictures(const std::string& file, const std::string& pixelFormat) {
    return runTool("ffmpeg", {"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                              pixelFormat, "-"});
}

std::string allPayloads(const test::ParsedStream& stream) {
    std::string joined;
    for (const test::StreamFrame& frame : stream.frames) joined += frame.payload;
    return joined;
}

TEST(DecodeTenBit, PayloadsMatchTheTools) {
    struct Case {
        std::string name;
        uint32_t length;
    };
    // Rows of 644 bytes are packed out of 704-byte converted rows; P010 of an odd-sized
    // source covers its even part, as the ffmpeg tool's does.
    for (const auto& [name, length] : {Case{"h264_10bit.mp4", 230400}, Case{"hevc10_hlg.mov", 230400},
                                       Case{"hevc10_322.mp4", 322 * 242 * 3}, Case{"ffv1_10bit_odd.mkv", 230400}}) {
        const std::string file = fixture(name);
        const test::ProcessResult result = runDecode({file, "--format", "p010le"});
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        const test::ParsedStream stream = test::parseStream(result.out);
        EXPECT_EQ(stream.frames.size(), probedFrameCount(file)) << name;
        ASSERT_FALSE(stream.frames.empty()) << name;
        EXPECT_EQ(stream.frames[0].length, length) << name;
        EXPECT_TRUE(allPayloads(stream) == rawPictures(file, "p010le")) << name << ": P010 payloads differ";
    }
}

TEST(DecodeTenBit, HdrTracksDefaultToP010) {
    struct Case {
        std::string fixture;
        std::string hdr;
    };
    for (const Case& c : {Case{"hevc10_hlg.mov", "HLG"}, Case{"hevc10_pq.mov", "PQ"}}) {
        const test::ProcessResult result = runDecode({fixture(c.fixture), "--max-frames", "1"});
        ASSERT_EQ(result.status, 0) << c.fixture << ": " << result.err;
        const test::ParsedStream stream = test::parseStream(result.out);
        const Json header = stream.header;
        EXPECT_EQ(header["format"], "p010le") << c.fixture;
        EXPECT_EQ(header["hdr"], c.hdr) << c.fixture;
        EXPECT_EQ(header["codec"], "hvc1") << c.fixture;
        ASSERT_EQ(stream.frames.size(), 1u) << c.fixture;
        EXPECT_EQ(stream.frames[0].length, 230400u) << c.fixture;
    }
}

// A 10-bit H.264 track must default to P010, or the two low bits of every sample are lost.
TEST(DecodeTenBit, TenBitH264DefaultsToP010) {
    const Json header =
        test::parseStream(runDecode({fixture("h264_10bit.mp4"), "--max-frames", "1"}).out).header;
    EXPECT_EQ(header["format"], "p010le");
}

// Widening 8-bit pictures to P010 must leave the low six bits clear (the converter alone
// would repeat the sample byte there: 0x4c becomes 0x4c4c).
TEST(DecodeTenBit, EightBitSourceCarriesItsSamplesInTheTopBits) {
    const std::string file = fixture("video_only.mp4");
    const test::ParsedStream wide = test::parseStream(runDecode({file, "--format", "p010le"}).out);
    const test::ParsedStream narrow = test::parseStream(runDecode({file, "--format", "nv12"}).out);
    EXPECT_EQ(wide.header["format"], "p010le");
    ASSERT_EQ(wide.frames.size(), narrow.frames.size());
    ASSERT_FALSE(wide.frames.empty());
    for (size_t n = 0; n < wide.frames.size(); ++n) {
        const std::string& words = wide.frames[n].payload;
        const std::string& bytes = narrow.frames[n].payload;
        ASSERT_EQ(words.size(), 2 * bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            const uint16_t word = little16(words, 2 * i);
            // Stop at the first wrong sample: one message says enough.
            ASSERT_TRUE((word & 0x3F) == 0 && (word >> 8) == uint8_t(bytes[i]))
                << "frame " << n << " sample " << i << ": " << std::hex << word << " for " << int(uint8_t(bytes[i]));
        }
    }
}

}  // namespace
}  // namespace tavrino
