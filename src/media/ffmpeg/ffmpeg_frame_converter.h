#pragma once

#include "media/ffmpeg/ffmpeg_handles.h"

namespace tavrino::media::ffmpeg {

/// Repacks pictures into the layout an encoder takes (NV12 to planar 4:2:0, P010 to
/// planar 10-bit, P010 to NV12) at the same size. One destination frame is reused for
/// every picture; range and matrix pass through untouched.
class FrameConverter {
public:
    /// Raises PlatformError when swscale cannot convert between the two layouts.
    FrameConverter(AVPixelFormat source, AVPixelFormat destination, int width, int height);

    AVPixelFormat source() const { return source_; }
    /// The converted picture, valid until the next call; raises PlatformError on failure.
    AVFrame* convert(const AVFrame& picture);

private:
    AVPixelFormat source_;
    ScaleContext scaler_;
    Frame converted_;
};

}  // namespace tavrino::media::ffmpeg
