/*
 * Picks x264 or x265 settings by fixed rules; any codec other than H.264 takes the HEVC branch.
 */
#include "media/ffmpeg/ffmpeg_encoder_tuning.h"

#include <algorithm>
#include <cmath>

namespace tavrino::media::ffmpeg {

double constantRateFactor(VideoCodecType codec, double quality) {
    // NaN is tested first because std::clamp's comparisons are false for it and would let it
    // through.
    const double clamped = std::isnan(quality) ? 1.0 : std::clamp(quality, 0.0, 1.0);
    const double slope = codec == VideoCodecType::h264 ? 46.0 : 40.0;
    return 51.0 - slope * clamped;
}

std::string_view speedPreset(VideoCodecType codec) {
    return codec == VideoCodecType::h264 ? "veryfast" : "superfast";
}

std::string_view encoderName(VideoCodecType codec) { return codec == VideoCodecType::h264 ? "libx264" : "libx265"; }

}  // namespace tavrino::media::ffmpeg
