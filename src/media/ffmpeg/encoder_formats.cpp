/*
 * Chooses what an encoder is fed and which colours it signals, by matching the media layer's
 * tables against FFmpeg's pixel-format descriptors. A pool code first becomes an FFmpeg layout;
 * that layout is then scored against the ones a codec lists, and the nearest wins. Colour names
 * are looked up separately, with a fallback matrix for RGB pictures. The functions keep no state,
 * and report what they cannot translate as an empty optional or AV_PIX_FMT_NONE.
 */
#include "media/ffmpeg/encoder_formats.h"

#include <string>
#include <tuple>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/color_table.h"
#include "media/pixel_formats.h"

namespace tavrino::media::ffmpeg {
namespace {

bool isRgb(const AVPixFmtDescriptor& descriptor) { return (descriptor.flags & AV_PIX_FMT_FLAG_RGB) != 0; }
bool hasAlpha(const AVPixFmtDescriptor& descriptor) { return (descriptor.flags & AV_PIX_FMT_FLAG_ALPHA) != 0; }
// One component is plain gray and two are gray with alpha; YUV layouts have at least three, even
// when their chroma shares a plane.
bool isGray(const AVPixFmtDescriptor& descriptor) { return descriptor.nb_components <= 2 && !isRgb(descriptor); }

}  // namespace

std::optional<BufferFormat> bufferFormat(uint32_t pixelFormatCode) {
    const FrameFormat* format = frameFormatWithCode(pixelFormatCode);
    if (format == nullptr) return std::nullopt;
    // The table's names are FFmpeg's own.
    const AVPixelFormat pixelFormat = av_get_pix_fmt(std::string(format->name).c_str());
    if (pixelFormat == AV_PIX_FMT_NONE) return std::nullopt;
    const bool fullRange = format->model == SampleModel::rgb || format->isFullRangeCode(pixelFormatCode);
    return BufferFormat{pixelFormat, fullRange, format->bitDepth > 8};
}

AVPixelFormat encoderFormat(const VideoCodec& codec, AVPixelFormat source, bool tenBit) {
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(source);
    if (from == nullptr) return AV_PIX_FMT_NONE;
    const int sourceDepth = from->comp[0].depth;
    // Ten bits is a floor and not a target: with tenBit an 8-bit source asks for 10, while a
    // 12-bit one still asks for 12.
    const int wantedDepth = tenBit && sourceDepth < 10 ? 10 : sourceDepth;
    bool wantRgb = false;
    // The shifts are log2 of the chroma reduction, so 1 and 1 mean 4:2:0. Gray sources and RGB
    // bound for 4:2:0 keep these values; other RGB asks for 0 and 0, full chroma.
    int wantedWidthShift = 1;
    int wantedHeightShift = 1;
    if (isRgb(*from)) {
        wantRgb = codec.rgbFrames == RgbFrames::rgb;
        if (codec.rgbFrames != RgbFrames::yuv420) wantedWidthShift = wantedHeightShift = 0;
    } else if (!isGray(*from)) {
        wantedWidthShift = from->log2_chroma_w;
        wantedHeightShift = from->log2_chroma_h;
    }

    // Lower is nearer, compared member by member; the list's order settles ties.
    using Distance = std::tuple<int, int, int, int>;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    // The zeros are no real score: they would beat every candidate, so the loop tests best for
    // NONE before comparing.
    Distance bestDistance{};
    for (const std::string_view name : codec.pixelFormats) {
        const AVPixelFormat candidate = av_get_pix_fmt(std::string(name).c_str());
        const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(candidate);
        if (to == nullptr) continue;
        // An exact match wins wherever it stands in the list, except when ten bits are wanted and
        // the source has fewer; it then competes on distance like the rest.
        if (candidate == source && !(tenBit && sourceDepth < 10)) return candidate;
        const int kind = isRgb(*to) == wantRgb && !isGray(*to) ? 0 : 1;
        int subsampling = 2;
        if (to->log2_chroma_w == wantedWidthShift && to->log2_chroma_h == wantedHeightShift)
            subsampling = 0;
        else if (to->log2_chroma_w == 1 && to->log2_chroma_h == 1)
            subsampling = 1;
        const int alpha = hasAlpha(*to) != hasAlpha(*from) ? 1 : 0;
        const int depth = to->comp[0].depth;
        // The 100 puts every layout that is too shallow behind the deeper ones. With 10 bits
        // wanted, 10 scores 0, 12 scores 2 and 8 scores 102; with 12 wanted, 10 scores 102 and 8
        // scores 104, so the deepest is taken.
        const int depthDistance = depth >= wantedDepth ? depth - wantedDepth : 100 + wantedDepth - depth;
        const Distance distance{kind, subsampling, alpha, depthDistance};
        if (best == AV_PIX_FMT_NONE || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<EncoderColors> encoderColors(const ColorProperties& properties) {
    // The colour table's codes are FFmpeg's enumeration values.
    const ColorCode& primaries = colorByName(ColorAspect::primaries, properties.primaries);
    const ColorCode& transfer = colorByName(ColorAspect::transfer, properties.transferFunction);
    const ColorCode& matrix = colorByName(ColorAspect::matrix, properties.yCbCrMatrix);
    // An empty name is the "none" row, whose code is "unspecified"; any other name must be
    // the table's.
    const auto unknown = [](const ColorCode& code, const std::string& name) { return code.none() && !name.empty(); };
    // One unknown name rejects the whole record, so the caller never gets a partly translated set.
    if (unknown(primaries, properties.primaries) || unknown(transfer, properties.transferFunction) ||
        unknown(matrix, properties.yCbCrMatrix))
        return std::nullopt;
    return EncoderColors{static_cast<AVColorPrimaries>(primaries.code),
                         static_cast<AVColorTransferCharacteristic>(transfer.code),
                         static_cast<AVColorSpace>(matrix.code)};
}

AVColorSpace matrixForRgb(AVColorPrimaries primaries) {
    switch (primaries) {
        case AVCOL_PRI_BT2020: return AVCOL_SPC_BT2020_NCL;
        case AVCOL_PRI_BT470BG: return AVCOL_SPC_BT470BG;
        case AVCOL_PRI_SMPTE170M: return AVCOL_SPC_SMPTE170M;
        // Unspecified primaries end here as well.
        default: return AVCOL_SPC_BT709;
    }
}

}  // namespace tavrino::media::ffmpeg
