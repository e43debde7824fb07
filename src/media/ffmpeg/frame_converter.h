#pragma once

#include <vector>

#include "media/ffmpeg/handles.h"

namespace tavrino::media::ffmpeg {

/// What a conversion between RGB and YUV needs to know: the matrix and both ranges.
/// Conversions within YUV or within RGB ignore it: they keep the matrix and the range.
struct ConversionColors {
    AVColorSpace matrix = AVCOL_SPC_BT709;
    bool sourceFullRange = false;
    bool destinationFullRange = false;
};

/// Repacks pictures into the layout an encoder takes (NV12 to planar 4:2:0, P010 to
/// planar 10-bit, 4:2:2 to 4:2:0, RGB to YUV and so on) at the same size. Destination
/// frames are reused once the encoder has let go of them, so a steady feed neither
/// allocates nor copies per picture. Within YUV or RGB, range and matrix pass through
/// untouched; between them, `colors` says how.
class FrameConverter {
public:
    /// Raises PlatformError when swscale cannot convert between the two layouts.
    FrameConverter(AVPixelFormat source, AVPixelFormat destination, int width, int height,
                   const ConversionColors& colors = {});

    AVPixelFormat source() const { return source_; }
    /// The converted picture, valid until the next call; raises PlatformError on failure.
    AVFrame* convert(const AVFrame& picture);

private:
    AVFrame& freeFrame();

    AVPixelFormat source_;
    AVPixelFormat destination_;
    int width_;
    int height_;
    ScaleContext scaler_;
    std::vector<Frame> frames_;
};

}  // namespace tavrino::media::ffmpeg
