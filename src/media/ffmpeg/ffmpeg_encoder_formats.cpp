/*
 * Translates the writer's pixel format codes and colour names into FFmpeg's values, giving nothing
 * when any part has no equivalent.
 */
#include "media/ffmpeg/ffmpeg_encoder_formats.h"

#include "media/ffmpeg/color_code_table.h"
#include "media/pixel_formats.h"

namespace tavrino::media::ffmpeg {

// The first flag marks full range and the second P010, so p010VideoRange gives {P010LE, false,
// true}. Both ranges of a layout share one FFmpeg format, which leaves the flag as the only record
// of the range.
std::optional<BufferFormat> bufferFormat(uint32_t pixelFormatCode) {
    switch (pixelFormatCode) {
        case pixel_format::nv12VideoRange: return BufferFormat{AV_PIX_FMT_NV12, false, false};
        case pixel_format::nv12FullRange: return BufferFormat{AV_PIX_FMT_NV12, true, false};
        case pixel_format::p010VideoRange: return BufferFormat{AV_PIX_FMT_P010LE, false, true};
        case pixel_format::p010FullRange: return BufferFormat{AV_PIX_FMT_P010LE, true, true};
        default: return std::nullopt;
    }
}

std::optional<EncoderColors> encoderColors(const ColorProperties& properties) {
    // The reading side's table, so that a colour read and written back keeps its code.
    const auto primaries = colorCode(ColorAspect::primaries, properties.primaries);
    const auto transfer = colorCode(ColorAspect::transfer, properties.transferFunction);
    const auto matrix = colorCode(ColorAspect::matrix, properties.yCbCrMatrix);
    // One unknown code voids the whole result, so a caller cannot get a partly translated set.
    if (!primaries || !transfer || !matrix) return std::nullopt;
    return EncoderColors{static_cast<AVColorPrimaries>(*primaries), static_cast<AVColorTransferCharacteristic>(*transfer),
                         static_cast<AVColorSpace>(*matrix)};
}

}  // namespace tavrino::media::ffmpeg
