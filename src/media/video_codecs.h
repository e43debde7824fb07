#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "media/movie_writer.h"

namespace tavrino::media {

/// What a codec's `--quality` (0...1) becomes.
enum class QualityScale {
    /// The encoder's constant-rate factor, a straight line from `atZero` to `atOne`.
    rateFactor,
    /// A fixed quantiser, geometric from `atZero` to `atOne`: each step up in quality
    /// divides it by the same factor, as the quantiser scales the coefficients.
    quantiser,
    /// Lossless: quality and bit rate have nothing to choose.
    none,
};

/// What becomes of RGB frames for an encoder that takes no RGB layout of their depth.
enum class RgbFrames {
    yuv420,  // delivery codecs: what every player decodes
    yuv444,  // intermediates: the colour resolution is kept
    rgb,     // the codec keeps RGB as it is
};

/// One row of the codec table: everything the option parser, the encoder and the
/// documentation need to know of an output codec.
struct VideoCodec {
    /// `--codec` and the report's name.
    std::string_view name;
    /// The name messages use ("HEVC encode failed: ...").
    std::string_view label;
    VideoCodecType type = VideoCodecType::h264;
    /// The FFmpeg encoder.
    std::string_view encoder;
    /// The containers that can hold it.
    std::span<const FileType> containers;
    /// The layouts the encoder is given, by their FFmpeg names, best first. Frames in
    /// one of them go in as they are; others are converted to the nearest of them.
    std::span<const std::string_view> pixelFormats;
    RgbFrames rgbFrames = RgbFrames::yuv420;
    QualityScale scale = QualityScale::rateFactor;
    double atZero = 0;
    double atOne = 0;
    /// Whether the encoder's values are whole numbers.
    bool wholeSteps = false;
    /// The encoder's options as `key=value` pairs separated by ':', set before the
    /// quality or the bit rate (speed presets, threading, bitstream levels).
    std::string_view options;
    /// The option that takes the encoder library's own `key=value` parameters, which
    /// carry the HDR records; empty when the records travel in the container only.
    std::string_view libraryParameters;
    /// Library parameters always given (quiet logging).
    std::string_view quietParameters;
    /// Whether `--hdr` (HLG or PQ at 10 bits) may ask for it.
    bool hdr = false;
    /// Picture sides the encoder takes, and whether they must be even.
    int64_t smallestSide = 2;
    int64_t largestSide = 8192;
    bool evenSides = true;

    bool fitsIn(FileType container) const;
};

/// Every codec, in the order the documentation lists them.
std::span<const VideoCodec> videoCodecs();
/// The codec of that exact (lower-case) name, or null.
const VideoCodec* videoCodecNamed(std::string_view name);
/// The row of a codec type.
const VideoCodec& videoCodec(VideoCodecType type);
/// The names, separated by `separator` ("h264, hevc, ...").
std::string videoCodecNames(std::string_view separator);

/// The encoder value for a quality in 0...1 (clamped as clampQuality does), rounded to
/// a whole number where the encoder takes only those; 0 for a lossless codec.
double encoderQuality(const VideoCodec& codec, double quality);

/// "mp4", "mov", "mkv" or "webm": the container as messages name it.
std::string_view containerName(FileType container);

}  // namespace tavrino::media
