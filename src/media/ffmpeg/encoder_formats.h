#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "media/movie_writer.h"
#include "media/video_codecs.h"

// The writing side's translation from the media layer's vocabulary (pixel-format codes,
// colour names, codec rows) to FFmpeg's enumerations.
namespace tavrino::media::ffmpeg {

/// The FFmpeg layout of a pool pixel-format code and whether it is full range.
struct BufferFormat {
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    bool fullRange = false;
    bool tenBit = false;
};

/// The layout behind a code of the frame-format table (pixel_formats.h), or nothing.
/// RGB layouts are full range; `tenBit` holds for every layout of more than 8 bits.
std::optional<BufferFormat> bufferFormat(uint32_t pixelFormatCode);

/// The layout `codec`'s encoder is given for frames in `source`: the source itself when
/// the codec takes it, else the codec's layout nearest to it: the same kind of samples
/// (YUV, or RGB where the codec keeps RGB), the same chroma subsampling or else 4:2:0,
/// and the smallest depth that holds the source's (at least 10 bits when `tenBit`),
/// or else the deepest. NONE when the codec lists no layout FFmpeg knows.
AVPixelFormat encoderFormat(const VideoCodec& codec, AVPixelFormat source, bool tenBit);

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

/// The matrix that turns RGB into YUV for pictures with these `primaries` when the
/// frames name none: BT.2020 for BT.2020 primaries, BT.601 for the two SD ones, else
/// BT.709.
AVColorSpace matrixForRgb(AVColorPrimaries primaries);

}  // namespace tavrino::media::ffmpeg
