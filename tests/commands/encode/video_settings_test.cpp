/*
 * Checks the plain functions that turn a quality, a bit rate, a frame rate and the stream's header
 * into the settings a writer gets. compressionProperties chooses between quality and bit rate,
 * videoSettings joins the result with the codec and the header, and applyFallbackBitRate can later
 * switch finished settings from quality to a bit rate.
 */
#include "commands/encode/video_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>


namespace tavrino {
namespace {

TEST(VideoSettings, QualityIsClampedToZeroToOne) {
    EXPECT_EQ(media::clampQuality(1.5), 1.0);
    EXPECT_EQ(media::clampQuality(-2), 0.0);
    EXPECT_EQ(media::clampQuality(0.7), 0.7);
    // NaN compares false with everything, so it needs an answer of its own; it gives full quality.
    EXPECT_EQ(media::clampQuality(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_EQ(media::clampQuality(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(media::clampQuality(-std::numeric_limits<double>::infinity()), 0.0);
}

TEST(VideoSettings, FallbackBitRateIsPointTwelveBitsPerPixelAndAtLeastHalfAMegabit) {
    // 1920 * 1080 * 30 * 0.12 = 7,464,960. A rate of 0 gives the same, since it is replaced before
    // the multiplication.
    EXPECT_EQ(fallbackBitRate(1920, 1080, 30), 7464960);
    EXPECT_EQ(fallbackBitRate(1920, 1080, 0), 7464960);  // 30 fps assumed
    EXPECT_EQ(fallbackBitRate(320, 240, 0), 500000);     // 276480 is below the floor
    EXPECT_EQ(fallbackBitRate(1280, 720, 59.94), 6628884);
}

TEST(VideoSettings, CompressionPropertiesFollowTheMode) {
    const auto quality = compressionProperties(0.5, 0, 0, "");
    EXPECT_EQ(quality.quality, 0.5);
    EXPECT_FALSE(quality.averageBitRate);
    EXPECT_FALSE(quality.expectedSourceFrameRate);
    EXPECT_FALSE(quality.profileLevel);

    // A bit rate of zero or less means quality mode, and the quality is clamped on the way: 3
    // becomes 1.0.
    const auto negative = compressionProperties(3, -5, 24, "");
    EXPECT_EQ(negative.quality, 1.0);
    EXPECT_FALSE(negative.averageBitRate);
    EXPECT_EQ(negative.expectedSourceFrameRate, 24.0);

    // Any positive bit rate wins over the quality, even 1: the half-megabit floor belongs to the
    // fallback alone. HLG also selects the 10-bit profile.
    const auto bitRate = compressionProperties(0.5, 1, 0, "HLG");
    EXPECT_FALSE(bitRate.quality);
    EXPECT_EQ(bitRate.averageBitRate, 1);
    EXPECT_EQ(bitRate.profileLevel, std::string(media::profileLevelHEVCMain10Auto));
}

TEST(VideoSettings, TheHeadersPixelShapeAndHdrRecordsGoToTheWriter) {
    EncodeHeader header = EncodeHeader::fromJson(
        {{"stream", "tavrino-media/1"}, {"width", 720}, {"height", 480}, {"pixel_aspect", {10, 11}}});
    header.hdr.contentLightLevel = media::ContentLightLevel{1000, 400};
    header.hdr.masteringDisplay = media::MasteringDisplayColorVolume{};
    header.hdr.masteringDisplay->maxLuminance = 1000;
    const media::VideoSettings settings =
        videoSettings("hevc", header, compressionProperties(0.7, 0, 0, "PQ"), std::nullopt);
    EXPECT_EQ(settings.pixelAspectRatio, (media::PixelAspectRatio{10, 11}));
    EXPECT_EQ(settings.compression.hdrMetadata, header.hdr);
    EXPECT_EQ(settings.compression.quality, 0.7);  // the rest of the properties stay as given

    // A header that names neither pixel shape nor HDR records leaves both unset, so no default
    // such as 1:1 is passed on.
    const media::VideoSettings plain = videoSettings(
        "h264", EncodeHeader::fromJson({{"stream", "tavrino-media/1"}, {"width", 4}, {"height", 2}}),
        compressionProperties(0.7, 0, 0, ""), std::nullopt);
    EXPECT_FALSE(plain.pixelAspectRatio);
    EXPECT_EQ(plain.compression.hdrMetadata, media::HdrMetadata{});
}

TEST(VideoSettings, FallbackReplacesQualityByTheBitRate) {
    EncodeHeader header;
    header.width = 1920;
    header.height = 1080;
    auto settings = videoSettings("hevc", header, compressionProperties(0.7, 0, 30, ""), std::nullopt);
    EXPECT_EQ(settings.codec, media::VideoCodecType::hevc);
    // Quality and bit rate exclude each other, so the one is cleared as the other is set. The
    // expected frame rate survives the switch.
    applyFallbackBitRate(settings, 30);
    EXPECT_FALSE(settings.compression.quality);
    EXPECT_EQ(settings.compression.averageBitRate, 7464960);
    EXPECT_EQ(settings.compression.expectedSourceFrameRate, 30.0);
}

}  // namespace
}  // namespace tavrino
