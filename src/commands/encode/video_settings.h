#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/movie_writer.h"
#include "stream/encode_header.h"

namespace tavrino {

/// The smallest average bit rate the quality fallback asks for, in bit/s.
inline constexpr int64_t minimumFallbackBitRate = 500000;

/// The average bit rate used when the writer refuses quality mode: 0.12 bit per pixel
/// at `fps` (30 when `fps` is not positive), never below 500000.
int64_t fallbackBitRate(int64_t width, int64_t height, double fps);

/// Quality (clamped) when `bitRate` < 1, else the average bit rate; the expected frame
/// rate when `fps` > 0; HEVC Main 10 when `hdr` is not empty.
media::VideoCompressionProperties compressionProperties(double quality, int64_t bitRate, double fps,
                                                           const std::string& hdr);

/// The video output settings of an encode: codec (a name of the codec table), the header's
/// frame size, pixel shape and HDR records, the compression properties and the colour
/// signalling, when there is one.
media::VideoSettings videoSettings(const std::string& codec, const EncodeHeader& header,
                                      const media::VideoCompressionProperties& compression,
                                      const std::optional<media::ColorProperties>& colors);

/// Switches `settings` from quality mode to the fallback average bit rate.
void applyFallbackBitRate(media::VideoSettings& settings, double fps);

}  // namespace tavrino
