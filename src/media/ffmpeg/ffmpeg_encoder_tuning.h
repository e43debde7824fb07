#pragma once

#include <string_view>

#include "media/asset_writer.h"

// How the writer's codec-neutral settings become x264 / x265 settings.
namespace tavrino::media::ffmpeg {

/// The constant-rate factor for a quality in 0...1 (values outside are clamped; NaN
/// counts as 1). One straight line per codec, falling as quality rises:
///   H.264 (x264): crf = 51 - 46 * quality   (0.7 -> 18.8, 1 -> 5, 0 -> 51)
///   HEVC  (x265): crf = 51 - 40 * quality   (0.7 -> 23.0, 1 -> 11, 0 -> 51)
/// x265 reaches the same visual quality at a CRF a few steps higher than x264, hence
/// the flatter line; the default 0.7 is visually transparent for both.
double constantRateFactor(VideoCodecType codec, double quality);

/// The encoder's speed preset. x264 "veryfast": 1080p30 with light grain costs it about
/// 1.1 CPU-seconds per second of video, so two cores keep up in real time with room to
/// spare ("superfast" saves a quarter of the time but makes files much larger). x265 is
/// several times slower per pixel, so it gets "superfast".
std::string_view speedPreset(VideoCodecType codec);

/// The FFmpeg encoder's name: "libx264" or "libx265".
std::string_view encoderName(VideoCodecType codec);

}  // namespace tavrino::media::ffmpeg
