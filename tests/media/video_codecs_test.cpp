#include "media/video_codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

// Three quarters of a second of pictures at the frame rate is the budget. The
// encoder's own choice stays where it fits; else fewer frame threads, else the first
// step that fits, the last when none does.
TEST(VideoCodecs, HoldingPlansKeepThePicturesInsideTheBound) {
    struct Case {
        std::string codec;
        double frameRate;
        unsigned cores;
        int64_t threads;
        std::string step;  // the step's value, empty for none
        int64_t pictures;
    };
    const std::vector<Case> cases = {
        {"h264", 30, 2, 0, "", 17},       // three frame threads on two cores fit 22
        {"h264", 30, 32, 8, "", 22},      // 48 would hold 62: cut to what 22 leaves
        {"h264", 12, 2, 1, "5", 6},       // 9 pictures: one thread and a short look-ahead
        {"hevc", 30, 64, 0, "", 21},      // at most six frame threads: 21 fit 22
        {"hevc", 24, 64, 3, "", 18},
        {"vp9", 60, 2, 0, "", 24},
        {"vp9", 30, 2, 0, "16", 15},
        {"vp9", 1, 2, 0, "0", 0},
        {"av1", 60, 2, 0, "", 37},
        {"av1", 30, 2, 0, "lookahead=0", 20},
        {"av1", 25, 2, 0, "hierarchical-levels=3:lookahead=0", 12},
        {"av1", 2, 2, 0, "hierarchical-levels=2:lookahead=0", 8},  // none fits: the last
        {"prores", 1, 2, 0, "", 0},
        {"ffv1", 30, 64, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec + " at " + std::to_string(c.frameRate) + " fps on " + std::to_string(c.cores));
        const HoldingPlan plan = holdingPlan(*videoCodecNamed(c.codec), 0.75, c.frameRate, c.cores);
        EXPECT_EQ(plan.threads, c.threads);
        EXPECT_EQ(plan.step ? std::string(plan.step->value) : "", c.step);
        EXPECT_EQ(plan.pictures, c.pictures);
    }
}

}  // namespace
}  // namespace tavrino::media
