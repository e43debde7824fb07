#include "media/video_codecs.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrino::media {
namespace {

using F = FileType;

// Matroska holds every codec here; MP4 and QuickTime only those their sample
// descriptions are defined for (FFmpeg writes AV1 and VP9 into MP4, not QuickTime,
// and ProRes into QuickTime only); WebM only the two open delivery codecs.
constexpr std::array<FileType, 3> isoAndMatroska{F::mpeg4, F::quickTimeMovie, F::matroska};
constexpr std::array<FileType, 3> openDelivery{F::mpeg4, F::matroska, F::webm};
constexpr std::array<FileType, 2> quickTimeAndMatroska{F::quickTimeMovie, F::matroska};
constexpr std::array<FileType, 1> matroskaOnly{F::matroska};

// H.264 stays 8-bit 4:2:0, what players everywhere decode; NV12 goes in as it is.
constexpr std::array<std::string_view, 2> h264Formats{"nv12", "yuv420p"};
constexpr std::array<std::string_view, 6> hevcFormats{"yuv420p", "yuv420p10le", "yuv422p",
                                                      "yuv422p10le", "yuv444p", "yuv444p10le"};
constexpr std::array<std::string_view, 2> av1Formats{"yuv420p", "yuv420p10le"};
constexpr std::array<std::string_view, 6> vp9Formats{"yuv420p", "yuv420p10le", "yuv422p",
                                                     "yuv422p10le", "yuv444p", "yuv444p10le"};
constexpr std::array<std::string_view, 2> proresFormats{"yuv422p10le", "yuv444p10le"};
// Planar RGB before packed, so that float frames keep their plane order at 16 bits.
constexpr std::array<std::string_view, 12> ffv1Formats{
    "yuv420p",     "yuv422p", "yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le",
    "gray",        "bgr0",    "bgra",    "gbrp16le",    "rgb48le",     "rgba64le"};

// Pictures each encoder takes in before the first comes out, counted on this
// program's settings at 720p and 1080p (the size does not change them): x264 holds
// 14 plus one per frame thread (11 with one), x265 15 plus one, libvpx 24 (its
// 25-frame lag), SVT-AV1 37 (its look-ahead and 32-picture groups). Each step below
// was counted the same way, with one frame thread.
constexpr std::array<HoldingStep, 1> h264Fewer{{{.pictures = 6, .option = "rc-lookahead", .value = "5"}}};
constexpr std::array<HoldingStep, 3> hevcFewer{{
    {.pictures = 11, .option = "x265-params", .value = "rc-lookahead=5"},
    {.pictures = 8, .option = "x265-params", .value = "rc-lookahead=5:bframes=0"},
    {.pictures = 4, .option = "x265-params", .value = "bframes=0:rc-lookahead=1"},
}};
constexpr std::array<HoldingStep, 3> av1Fewer{{
    {.pictures = 20, .option = "svtav1-params", .value = "lookahead=0"},
    {.pictures = 12, .option = "svtav1-params", .value = "hierarchical-levels=3:lookahead=0"},
    {.pictures = 8, .option = "svtav1-params", .value = "hierarchical-levels=2:lookahead=0"},
}};
constexpr std::array<HoldingStep, 3> vp9Fewer{{
    {.pictures = 15, .option = "lag-in-frames", .value = "16"},
    {.pictures = 7, .option = "lag-in-frames", .value = "8"},
    {.pictures = 0, .option = "lag-in-frames", .value = "0"},
}};

constexpr std::array<VideoCodec, 6> table{{
    // x264 "veryfast": 1080p30 costs it about 1.1 CPU-seconds per second of video, so
    // two cores keep up in real time. x265 is several times slower per pixel, so it
    // gets "superfast"; it reaches x264's look at a factor a few steps higher, hence
    // the flatter line.
    {.name = "h264",
     .label = "H264",
     .type = VideoCodecType::h264,
     .encoder = "libx264",
     .containers = isoAndMatroska,
     .pixelFormats = h264Formats,
     .rgbFrames = RgbFrames::yuv420,
     .scale = QualityScale::rateFactor,
     .atZero = 51,
     .atOne = 5,
     .wholeSteps = false,
     .options = "preset=veryfast",
     .libraryParameters = "x264-params",
     .holding = {.pictures = 14,
                 .threads = FrameThreads::context,
                 .threadsPerCore = 1.5,
                 .mostThreads = 128,
                 .fewer = h264Fewer}},
    {.name = "hevc",
     .label = "HEVC",
     .type = VideoCodecType::hevc,
     .encoder = "libx265",
     .containers = isoAndMatroska,
     .pixelFormats = hevcFormats,
     .rgbFrames = RgbFrames::yuv420,
     .scale = QualityScale::rateFactor,
     .atZero = 51,
     .atOne = 11,
     .wholeSteps = false,
     .options = "preset=superfast",
     .libraryParameters = "x265-params",
     .quietParameters = "log-level=none",
     .hdr = true,
     .smallestSide = 16,
     .holding = {.pictures = 15,
                 .threads = FrameThreads::parameter,
                 .threadsPerCore = 1,
                 .mostThreads = 6,
                 .fewer = hevcFewer}},
    // SVT-AV1 preset 8 encodes 720p at several frames a second on two cores; its
    // factor runs to 63, and 0.7 lands near 25, where it looks like x264 at 19. It
    // takes nothing smaller than 64 pixels a side.
    {.name = "av1",
     .label = "AV1",
     .type = VideoCodecType::av1,
     .encoder = "libsvtav1",
     .containers = openDelivery,
     .pixelFormats = av1Formats,
     .rgbFrames = RgbFrames::yuv420,
     .scale = QualityScale::rateFactor,
     .atZero = 63,
     .atOne = 8,
     .wholeSteps = true,
     .options = "preset=8",
     .smallestSide = 64,
     .largestSide = 16384,
     .holding = {.pictures = 37, .threads = FrameThreads::none, .fewer = av1Fewer}},
    // libvpx in its constant-quality mode (no bit rate), "good" deadline at cpu-used 4
    // with row threading: the usual balance of speed and size.
    {.name = "vp9",
     .label = "VP9",
     .type = VideoCodecType::vp9,
     .encoder = "libvpx-vp9",
     .containers = openDelivery,
     .pixelFormats = vp9Formats,
     .rgbFrames = RgbFrames::yuv420,
     .scale = QualityScale::rateFactor,
     .atZero = 63,
     .atOne = 8,
     .wholeSteps = true,
     .options = "deadline=good:cpu-used=4:row-mt=1:b=0",
     .largestSide = 16384,
     .holding = {.pictures = 24, .threads = FrameThreads::none, .fewer = vp9Fewer}},
    // The quantiser runs from 32 down to 1 (0.7 gives 3, about the profile's own
    // target rate); the profile follows the frames (see the encoder).
    {.name = "prores",
     .label = "ProRes",
     .type = VideoCodecType::prores,
     .encoder = "prores_ks",
     .containers = quickTimeAndMatroska,
     .pixelFormats = proresFormats,
     .rgbFrames = RgbFrames::yuv444,
     .scale = QualityScale::quantiser,
     .atZero = 32,
     .atOne = 1,
     .wholeSteps = true},
    // Version 3 with per-slice checksums and every picture a key frame, as archives
    // keep it; the slices let both cores work on one picture, and need two pixels a
    // side. Odd sizes are fine.
    {.name = "ffv1",
     .label = "FFV1",
     .type = VideoCodecType::ffv1,
     .encoder = "ffv1",
     .containers = matroskaOnly,
     .pixelFormats = ffv1Formats,
     .rgbFrames = RgbFrames::rgb,
     .scale = QualityScale::none,
     .options = "level=3:slicecrc=1:coder=range_def:g=1:slices=4",
     .largestSide = 16384,
     .evenSides = false},
}};

}  // namespace

bool VideoCodec::fitsIn(FileType container) const {
    return std::find(containers.begin(), containers.end(), container) != containers.end();
}

std::span<const VideoCodec> videoCodecs() { return table; }

const VideoCodec* videoCodecNamed(std::string_view name) {
    for (const VideoCodec& codec : table)
        if (codec.name == name) return &codec;
    return nullptr;
}

const VideoCodec& videoCodec(VideoCodecType type) {
    for (const VideoCodec& codec : table)
        if (codec.type == type) return codec;
    return table.front();
}

std::string videoCodecNames(std::string_view separator) {
    std::string names;
    for (const VideoCodec& codec : table) {
        if (!names.empty()) names += separator;
        names += codec.name;
    }
    return names;
}

double encoderQuality(const VideoCodec& codec, double quality) {
    const double q = clampQuality(quality);
    double value = 0;
    switch (codec.scale) {
        case QualityScale::rateFactor: value = codec.atZero + (codec.atOne - codec.atZero) * q; break;
        case QualityScale::quantiser: value = codec.atZero * std::pow(codec.atOne / codec.atZero, q); break;
        case QualityScale::none: return 0;
    }
    return codec.wholeSteps ? std::round(value) : value;
}

HoldingPlan holdingPlan(const VideoCodec& codec, double seconds, double frameRate, unsigned cores) {
    const PictureHolding& holding = codec.holding;
    const double frames = seconds * frameRate;
    // A whole number of pictures; a budget past any encoder's hold needs no exact count.
    const int64_t budget = std::isfinite(frames) ? static_cast<int64_t>(std::clamp(std::floor(frames), 0.0, 1e6)) : 1000000;
    HoldingPlan plan;
    if (holding.threads == FrameThreads::none) {
        plan.pictures = holding.pictures;
        if (holding.pictures <= budget) return plan;
    } else {
        const auto own = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(holding.threadsPerCore * cores)), 1,
                                             holding.mostThreads);
        if (holding.pictures + own <= budget) {
            plan.pictures = holding.pictures + own;
            return plan;
        }
        plan.threads = std::max<int64_t>(budget - holding.pictures, 1);
        plan.pictures = holding.pictures + plan.threads;
        if (plan.pictures <= budget) return plan;
    }
    for (const HoldingStep& step : holding.fewer) {
        plan.step = &step;
        plan.pictures = step.pictures;
        if (step.pictures <= budget) break;
    }
    return plan;
}

}  // namespace tavrino::media
