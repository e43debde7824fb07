/*
 * Builds the encoder settings for the video track. The compression properties are made first, from
 * either a quality or a bit rate, and then joined with the header's data; the last function
 * changes finished settings in place from quality to a bit rate derived from their frame size.
 */
#include "commands/encode/video_settings.h"

#include <algorithm>

#include "media/video_codecs.h"

namespace tavrino {

// At 30 fps, 1920x1080 gives about 7.46 Mbit/s, while 320x240 gives about 276 kbit/s and is raised
// to the minimum.
int64_t fallbackBitRate(int64_t width, int64_t height, double fps) {
    const double rate = fps > 0 ? fps : 30.0;
    const int64_t pixels = width * height;
    const auto bits = static_cast<int64_t>(rate * static_cast<double>(pixels) * 0.12);
    return std::max(minimumFallbackBitRate, bits);
}

media::VideoCompressionProperties compressionProperties(double quality, int64_t bitRate, double fps,
                                                           const std::string& hdr) {
    media::VideoCompressionProperties properties;
    // Just one of quality and average bit rate is set here; a positive bit rate makes the quality
    // argument unused.
    if (bitRate < 1) {
        properties.quality = media::clampQuality(quality);
    } else {
        properties.averageBitRate = bitRate;
    }
    if (fps > 0) properties.expectedSourceFrameRate = fps;
    if (!hdr.empty()) properties.profileLevel = std::string(media::profileLevelHEVCMain10Auto);
    return properties;
}

media::VideoSettings videoSettings(const std::string& codec, const EncodeHeader& header,
                                      const media::VideoCompressionProperties& compression,
                                      const std::optional<media::ColorProperties>& colors) {
    media::VideoSettings settings;
    // A name the codec table does not hold falls back to H.264 instead of failing.
    const media::VideoCodec* row = media::videoCodecNamed(codec);
    settings.codec = row != nullptr ? row->type : media::VideoCodecType::h264;
    settings.width = header.width;
    settings.height = header.height;
    settings.compression = compression;
    // The header's HDR records travel with the encoder's settings, as the pixel shape
    // does with the track's.
    settings.compression.hdrMetadata = header.hdr;
    settings.color = colors;
    settings.pixelAspectRatio = header.pixelAspect;
    return settings;
}

void applyFallbackBitRate(media::VideoSettings& settings, double fps) {
    // Cleared so that the bit rate does not stand beside a quality; width and height must already
    // be filled in.
    settings.compression.quality.reset();
    settings.compression.averageBitRate = fallbackBitRate(settings.width, settings.height, fps);
}

}  // namespace tavrino
