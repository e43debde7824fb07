/*
 * Backs a pixel buffer with an AVFrame that the constructor allocates and the plane accessors
 * read. Three colour attachments sit in a fixed array indexed by attachmentSlot, so setAttachment
 * and attachment agree on the keys.
 */
#include "platform/ffmpeg/ffmpeg_pool_buffer.h"

#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/platform_error.h"

namespace tavrino::platform::ffmpeg {
namespace {

// Both layouts have a luma plane and one interleaved chroma plane.
constexpr size_t planeCount = 2;

// -1 marks a key this buffer does not keep: setAttachment drops its value and attachment answers
// with an empty string.
int attachmentSlot(std::string_view key) {
    if (key == attachment::colorPrimaries) return 0;
    if (key == attachment::transferFunction) return 1;
    if (key == attachment::yCbCrMatrix) return 2;
    return -1;
}

}  // namespace

PoolBuffer::PoolBuffer(uint32_t pixelFormatCode, AVPixelFormat format, int width, int height)
    : code_(pixelFormatCode), frame_(allocateFrame()) {
    if (!frame_) throw PlatformError("cannot allocate a frame");
    // av_frame_get_buffer sizes the planes from these three fields, so they must be set first.
    frame_->format = format;
    frame_->width = width;
    frame_->height = height;
    // Alignment 0 lets the library choose what its SIMD code wants.
    if (const int status = av_frame_get_buffer(frame_.get(), 0); status < 0)
        raise("cannot allocate a pixel buffer", status);
}

uint8_t* PoolBuffer::baseAddressOfPlane(size_t plane) {
    return plane < planeCount ? frame_->data[plane] : nullptr;
}

// The result may exceed the bytes of a row's pixels, since the library pads rows for alignment.
size_t PoolBuffer::bytesPerRowOfPlane(size_t plane) const {
    return plane < planeCount ? static_cast<size_t>(frame_->linesize[plane]) : 0;
}

void PoolBuffer::setAttachment(std::string_view key, const std::string& value) {
    if (const int slot = attachmentSlot(key); slot >= 0) attachments_[static_cast<size_t>(slot)] = value;
}

std::string PoolBuffer::attachment(std::string_view key) const {
    const int slot = attachmentSlot(key);
    return slot >= 0 ? attachments_[static_cast<size_t>(slot)] : std::string();
}

void PoolBuffer::clearAttachments() {
    for (std::string& value : attachments_) value.clear();
}

}  // namespace tavrino::platform::ffmpeg
