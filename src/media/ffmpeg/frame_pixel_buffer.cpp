#include "media/ffmpeg/frame_pixel_buffer.h"

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// Both layouts have a luma plane and one interleaved chroma plane.
constexpr size_t planeCount = 2;

int attachmentSlot(std::string_view key) {
    if (key == attachment::colorPrimaries) return 0;
    if (key == attachment::transferFunction) return 1;
    if (key == attachment::yCbCrMatrix) return 2;
    return -1;
}

}  // namespace

FramePixelBuffer::FramePixelBuffer(Frame frame, uint32_t pixelFormat)
    : frame_(std::move(frame)), pixelFormat_(pixelFormat) {}

std::shared_ptr<FramePixelBuffer> FramePixelBuffer::allocate(uint32_t pixelFormat, AVPixelFormat format,
                                                             int width, int height) {
    Frame frame = allocateFrame();
    if (!frame) throw PlatformError("cannot allocate a frame");
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Alignment 0 lets the library choose what its SIMD code wants.
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0)
        raise("cannot allocate a pixel buffer", status);
    return std::make_shared<FramePixelBuffer>(std::move(frame), pixelFormat);
}

uint8_t* FramePixelBuffer::baseAddressOfPlane(size_t plane) {
    return plane < planeCount ? frame_->data[plane] : nullptr;
}

size_t FramePixelBuffer::bytesPerRowOfPlane(size_t plane) const {
    return plane < planeCount && frame_->linesize[plane] > 0 ? size_t(frame_->linesize[plane]) : 0;
}

void FramePixelBuffer::setAttachment(std::string_view key, const std::string& value) {
    if (const int slot = attachmentSlot(key); slot >= 0) attachments_[size_t(slot)] = value;
}

std::string FramePixelBuffer::attachment(std::string_view key) const {
    const int slot = attachmentSlot(key);
    return slot >= 0 ? attachments_[size_t(slot)] : std::string();
}

}  // namespace tavrino::media::ffmpeg
