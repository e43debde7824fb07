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
constexpr std::array<HoldingStep, 1> h264Fewer{{{6, "rc-lookahead", "5"}}};
constexpr std::array<HoldingStep, 3> hevcFewer{{
    {11, "x265-params", "rc-lookahead=5"},
    {8, "x265-params", "rc-lookahead=5:bframes=0"},
    {4, "x265-params", "bframes=0:rc-lookahead=1"},
}};
constexpr std::array<HoldingStep, 3> av1Fewer{{
    {20, "svtav1-params", "lookahead=0"},
    {12, "svtav1-params", "hierarchical-levels=3:lookahead=0"},
    {8, "svtav1-params", "hierarchical-levels=2:lookahead=0"},
}};
constexpr std::array<HoldingStep, 3> vp9Fewer{{
    {15, "lag-in-frames", "16"},
    {7, "lag-in-frames", "8"},
    {0, "lag-in-frames", "0"},
}};

constexpr std::array<VideoCodec, 6> table{{
    // x264 "veryfast": 1080p30 costs it about 1.1 CPU-seconds per second of video, so
    // two cores keep up in real time. x265 is several times slower per pixel, so it
    // gets "superfast"; it reaches x264's look at a factor a few steps higher, hence
    // the flatter line.
    {"h264", "H264", VideoCodecType::h264, "libx264", isoAndMatroska, h264Formats, RgbFrames::yuv420,
     QualityScale::rateFactor, 51, 5, false, "preset=veryfast", "x264-params", "", false, 2, 8192, true,
     {14, FrameThreads::context, 1.5, 128, h264Fewer}},
    {"hevc", "HEVC", VideoCodecType::hevc, "libx265", isoAndMatroska, hevcFormats, RgbFrames::yuv420,
     QualityScale::rateFactor, 51, 11, false, "preset=superfast", "x265-params", "log-level=none", true, 16,
     8192, true, {15, FrameThreads::parameter, 1, 6, hevcFewer}},
    // SVT-AV1 preset 8 encodes 720p at several frames a second on two cores; its
    // factor runs to 63, and 0.7 lands near 25, where it looks like x264 at 19. It
    // takes nothing smaller than 64 pixels a side.
    {"av1", "AV1", VideoCodecType::av1, "libsvtav1", openDelivery, av1Formats, RgbFrames::yuv420,
     QualityScale::rateFactor, 63, 8, true, "preset=8", "", "", false, 64, 16384, true,
     {37, FrameThreads::none, 0, 0, av1Fewer}},
    // libvpx in its constant-quality mode (no bit rate), "good" deadline at cpu-used 4
    // with row threading: the usual balance of speed and size.
    {"vp9", "VP9", VideoCodecType::vp9, "libvpx-vp9", openDelivery, vp9Formats, RgbFrames::yuv420,
     QualityScale::rateFactor, 63, 8, true, "deadline=good:cpu-used=4:row-mt=1:b=0", "", "", false, 2, 16384,
     true, {24, FrameThreads::none, 0, 0, vp9Fewer}},
    // The quantiser runs from 32 down to 1 (0.7 gives 3, about the profile's own
    // target rate); the profile follows the frames (see the encoder).
    {"prores", "ProRes", VideoCodecType::prores, "prores_ks", quickTimeAndMatroska, proresFormats,
     RgbFrames::yuv444, QualityScale::quantiser, 32, 1, true, "", "", "", false, 2, 8192, true, {}},
    // Version 3 with per-slice checksums and every picture a key frame, as archives
    // keep it; the slices let both cores work on one picture, and need two pixels a
    // side. Odd sizes are fine.
    {"ffv1", "FFV1", VideoCodecType::ffv1, "ffv1", matroskaOnly, ffv1Formats, RgbFrames::rgb, QualityScale::none,
     0, 0, false, "level=3:slicecrc=1:coder=range_def:g=1:slices=4", "", "", false, 2, 16384, false, {}},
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

std::string_view containerName(FileType container) {
    switch (container) {
        case FileType::quickTimeMovie: return "mov";
        case FileType::mpeg4: return "mp4";
        case FileType::matroska: return "mkv";
        case FileType::webm: return "webm";
    }
    return "mp4";
}

}  // namespace tavrino::media
