#include "media/video_codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavrino::media {
namespace {

// The values docs/protocol.md lists for the quality scale's ends and its default.
TEST(VideoCodecs, QualityMapsOntoEachEncodersScale) {
    struct Case {
        std::string codec;
        double atZero, atDefault, atOne;
    };
    for (const Case& c : {Case{"h264", 51, 18.8, 5}, Case{"hevc", 51, 23, 11}, Case{"av1", 63, 25, 8},
                          Case{"vp9", 63, 25, 8}, Case{"prores", 32, 3, 1}, Case{"ffv1", 0, 0, 0}}) {
        SCOPED_TRACE(c.codec);
        const VideoCodec* codec = videoCodecNamed(c.codec);
        ASSERT_NE(codec, nullptr);
        EXPECT_NEAR(encoderQuality(*codec, 0), c.atZero, 1e-9);
        EXPECT_NEAR(encoderQuality(*codec, defaultQuality), c.atDefault, 1e-9);
        EXPECT_NEAR(encoderQuality(*codec, 1), c.atOne, 1e-9);
        // Outside the scale it is clamped; NaN counts as the best.
        EXPECT_EQ(encoderQuality(*codec, -3), encoderQuality(*codec, 0));
        EXPECT_EQ(encoderQuality(*codec, 7), encoderQuality(*codec, 1));
        EXPECT_EQ(encoderQuality(*codec, std::numeric_limits<double>::quiet_NaN()), encoderQuality(*codec, 1));
    }
}

TEST(VideoCodecs, ContainersHoldTheirCodecs) {
    const auto holders = [](FileType container) {
        std::string names;
        for (const VideoCodec& codec : videoCodecs())
            if (codec.fitsIn(container)) names += std::string(codec.name) + " ";
        return names;
    };
    EXPECT_EQ(holders(FileType::mpeg4), "h264 hevc av1 vp9 ");
    EXPECT_EQ(holders(FileType::quickTimeMovie), "h264 hevc prores ");
    EXPECT_EQ(holders(FileType::matroska), "h264 hevc av1 vp9 prores ffv1 ");
    EXPECT_EQ(holders(FileType::webm), "av1 vp9 ");
    EXPECT_EQ(videoCodecNamed("H264"), nullptr);
    EXPECT_EQ(videoCodecNames(", "), "h264, hevc, av1, vp9, prores, ffv1");
}

}  // namespace
}  // namespace tavrino::media
