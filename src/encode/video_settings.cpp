/*
 * Turns the encode options into the writer's video settings. Quality and average bit rate are
 * alternatives, and both `compressionProperties` and `applyFallbackBitRate` leave just one of them
 * set.
 */
#include "encode/video_settings.h"

#include <algorithm>
#include <cmath>

namespace tavrino {

double clampQuality(double quality) {
    // NaN fails every comparison, so it would pass through the min and max below unchanged.
    if (std::isnan(quality)) return 1.0;
    return std::max(std::min(quality, 1.0), 0.0);
}

int64_t fallbackBitRate(int64_t width, int64_t height, double fps) {
    // A zero, negative or NaN rate counts as 30 frames per second.
    const double rate = fps > 0 ? fps : 30.0;
    const int64_t pixels = width * height;
    // For 1920x1080 at 30 frames per second this gives 7464960 bits per second; small pictures are
    // raised to the minimum.
    const auto bits = static_cast<int64_t>(rate * static_cast<double>(pixels) * 0.12);
    return std::max(minimumFallbackBitRate, bits);
}

platform::VideoCompressionProperties compressionProperties(double quality, int64_t bitRate, double fps,
                                                           const std::string& hdr) {
    platform::VideoCompressionProperties properties;
    // A bit rate below 1 means none was asked for, so quality decides.
    if (bitRate < 1) {
        properties.quality = clampQuality(quality);
    } else {
        properties.averageBitRate = bitRate;
    }
    if (fps > 0) properties.expectedSourceFrameRate = fps;
    if (!hdr.empty()) properties.profileLevel = std::string(platform::profileLevelHEVCMain10Auto);
    return properties;
}

platform::VideoSettings videoSettings(const std::string& codec, const EncodeHeader& header,
                                      const platform::VideoCompressionProperties& compression,
                                      const std::optional<platform::ColorProperties>& colors) {
    platform::VideoSettings settings;
    // Any name other than "hevc" selects H.264.
    settings.codec = codec == "hevc" ? platform::VideoCodecType::hevc : platform::VideoCodecType::h264;
    settings.width = header.width;
    settings.height = header.height;
    settings.compression = compression;
    settings.color = colors;
    return settings;
}

void applyFallbackBitRate(platform::VideoSettings& settings, double fps) {
    // Quality has to go, because the writer uses whichever of the two is present.
    settings.compression.quality.reset();
    settings.compression.averageBitRate = fallbackBitRate(settings.width, settings.height, fps);
}

}  // namespace tavrino
