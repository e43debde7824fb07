#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "media/containers.h"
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

/// A setting under which the encoder holds fewer pictures before it gives out the first.
struct HoldingStep {
    /// Pictures it then holds (with one frame thread, where it has them).
    int64_t pictures = 0;
    /// The encoder option and its value; for the library's own parameters, what is
    /// added to them.
    std::string_view option{};
    std::string_view value{};
};

/// How an encoder's frame threads are set, where each holds one more picture.
enum class FrameThreads {
    none,        // it has none that hold pictures
    context,     // the codec context's thread count (x264)
    parameter,   // the library parameter `frame-threads` (x265)
};

/// How many pictures an encoder takes in before the first comes out, measured with
/// the row's settings, and what holds fewer. A crash-safe writer bounds it: a picture
/// inside the encoder is lost with the process.
struct PictureHolding {
    /// Pictures held besides one per frame thread.
    int64_t pictures = 0;
    FrameThreads threads = FrameThreads::none;
    /// The frame threads the encoder starts by itself: this many per core, at most `mostThreads`.
    double threadsPerCore = 0;
    int64_t mostThreads = 0;
    /// Settings that hold fewer, most held first.
    std::span<const HoldingStep> fewer{};
};

/// One row of the codec table: everything the option parser, the encoder and the
/// documentation need to know of an output codec.
struct VideoCodec {
    /// `--codec` and the report's name.
    std::string_view name{};
    /// The name messages use ("HEVC encode failed: ...").
    std::string_view label{};
    VideoCodecType type = VideoCodecType::h264;
    /// The FFmpeg encoder.
    std::string_view encoder{};
    /// The containers that can hold it.
    std::span<const FileType> containers{};
    /// The layouts the encoder is given, by their FFmpeg names, best first. Frames in
    /// one of them go in as they are; others are converted to the nearest of them.
    std::span<const std::string_view> pixelFormats{};
    RgbFrames rgbFrames = RgbFrames::yuv420;
    QualityScale scale = QualityScale::rateFactor;
    double atZero = 0;
    double atOne = 0;
    /// Whether the encoder's values are whole numbers.
    bool wholeSteps = false;
    /// The encoder's options as `key=value` pairs separated by ':', set before the
    /// quality or the bit rate (speed presets, threading, bitstream levels).
    std::string_view options{};
    /// The option that takes the encoder library's own `key=value` parameters, which
    /// carry the HDR records; empty when the records travel in the container only.
    std::string_view libraryParameters{};
    /// Library parameters always given (quiet logging).
    std::string_view quietParameters{};
    /// Whether `--hdr` (HLG or PQ at 10 bits) may ask for it.
    bool hdr = false;
    /// Picture sides the encoder takes, and whether they must be even.
    int64_t smallestSide = 2;
    int64_t largestSide = 8192;
    bool evenSides = true;
    PictureHolding holding{};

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

/// What an encoder is set to so that it holds no more than `seconds` of pictures at
/// `frameRate` on a machine of `cores`, and how many it then holds.
struct HoldingPlan {
    /// Frame threads to ask for; 0 leaves the encoder's own choice.
    int64_t threads = 0;
    /// At most one setting of the row's `fewer`; null when none is needed.
    const HoldingStep* step = nullptr;
    int64_t pictures = 0;
};
/// The plan: the encoder's own settings when they fit, else fewer frame threads, else
/// the first step that fits (the last when none does).
HoldingPlan holdingPlan(const VideoCodec& codec, double seconds, double frameRate, unsigned cores);


}  // namespace tavrino::media
