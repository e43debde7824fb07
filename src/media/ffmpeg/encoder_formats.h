#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "media/movie_writer.h"

// The writing side's translation from the media layer's vocabulary (pixel-format codes,
// colour names) to FFmpeg's enumerations.
namespace tavrino::media::ffmpeg {

/// The FFmpeg layout of a pool pixel-format code and whether it is full range.
struct BufferFormat {
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    bool fullRange = false;
    bool tenBit = false;
};

/// The layout behind one of the four bi-planar codes of pixel_formats.h, or nothing.
std::optional<BufferFormat> bufferFormat(uint32_t pixelFormatCode);

/// The colour signalling an encoder writes into its bitstream and the container.
struct EncoderColors {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
};

/// The codes of a colour-properties record's three names (color_table.h), an empty name
/// giving "unspecified". Nothing when a name is not one of its aspect (it cannot be
/// signalled).
std::optional<EncoderColors> encoderColors(const ColorProperties& properties);

}  // namespace tavrino::media::ffmpeg
