/*
 * Wraps an AVFrame as a pixel buffer, either one handed in or one freshly allocated, and answers
 * plane queries from the frame's own pointers and strides, bounded by a plane count taken once at
 * construction.
 */
#include "media/ffmpeg/frame_pixel_buffer.h"

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {

FramePixelBuffer::FramePixelBuffer(Frame frame, uint32_t pixelFormat)
    : frame_(std::move(frame)), pixelFormat_(pixelFormat) {
    // FFmpeg answers an unknown format with a negative error code; that becomes zero planes, so
    // each plane query then gives null or 0.
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame_->format));
    planeCount_ = planes > 0 ? size_t(planes) : 0;
}

std::shared_ptr<FramePixelBuffer> FramePixelBuffer::allocate(uint32_t pixelFormat, AVPixelFormat format,
                                                             int width, int height) {
    Frame frame = allocateFrame();
    if (!frame) throw PlatformError("cannot allocate a frame");
    // av_frame_get_buffer sizes the planes from these three fields, so they must be set first.
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Alignment 0 lets the library choose what its SIMD code wants.
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0)
        raise("cannot allocate a pixel buffer", status);
    return std::make_shared<FramePixelBuffer>(std::move(frame), pixelFormat);
}

uint8_t* FramePixelBuffer::baseAddressOfPlane(size_t plane) {
    return plane < planeCount_ ? frame_->data[plane] : nullptr;
}

size_t FramePixelBuffer::bytesPerRowOfPlane(size_t plane) const {
    // FFmpeg allows negative strides for bottom-up pictures; cast to size_t one would become a
    // huge number, so it reports 0.
    return plane < planeCount_ && frame_->linesize[plane] > 0 ? size_t(frame_->linesize[plane]) : 0;
}

}  // namespace tavrino::media::ffmpeg
