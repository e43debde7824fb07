#include "media/ffmpeg/encoder_formats.h"

#include "media/color_table.h"
#include "media/pixel_formats.h"

namespace tavrino::media::ffmpeg {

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
    // The colour table's codes are FFmpeg's enumeration values.
    const ColorCode& primaries = colorByName(ColorAspect::primaries, properties.primaries);
    const ColorCode& transfer = colorByName(ColorAspect::transfer, properties.transferFunction);
    const ColorCode& matrix = colorByName(ColorAspect::matrix, properties.yCbCrMatrix);
    // An empty name is the "none" row, whose code is "unspecified"; any other name must be
    // the table's.
    const auto unknown = [](const ColorCode& code, const std::string& name) { return code.none() && !name.empty(); };
    if (unknown(primaries, properties.primaries) || unknown(transfer, properties.transferFunction) ||
        unknown(matrix, properties.yCbCrMatrix))
        return std::nullopt;
    return EncoderColors{static_cast<AVColorPrimaries>(primaries.code),
                         static_cast<AVColorTransferCharacteristic>(transfer.code),
                         static_cast<AVColorSpace>(matrix.code)};
}

}  // namespace tavrino::media::ffmpeg
