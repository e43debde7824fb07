/*
 * Presents an AVFrame it takes over as a pixel buffer: the accessors read the frame's own planes,
 * and attachments live in a map beside it, under any key.
 */
#include "platform/ffmpeg/frame_pixel_buffer.h"

namespace tavrino::platform::ffmpeg {
namespace {

constexpr size_t planeCount = 2;

}  // namespace

FramePixelBuffer::FramePixelBuffer(Frame frame, uint32_t pixelFormat)
    : frame_(std::move(frame)), pixelFormat_(pixelFormat) {}

uint8_t* FramePixelBuffer::baseAddressOfPlane(size_t plane) {
    return plane < planeCount ? frame_->data[plane] : nullptr;
}

size_t FramePixelBuffer::bytesPerRowOfPlane(size_t plane) const {
    // A negative linesize, FFmpeg's mark of bottom-up rows, would wrap to a huge size_t, so it
    // gives 0.
    return plane < planeCount && frame_->linesize[plane] > 0 ? size_t(frame_->linesize[plane]) : 0;
}

void FramePixelBuffer::setAttachment(std::string_view key, const std::string& value) {
    attachments_.insert_or_assign(std::string(key), value);
}

std::string FramePixelBuffer::attachment(std::string_view key) const {
    auto found = attachments_.find(key);
    return found == attachments_.end() ? std::string() : found->second;
}

}  // namespace tavrino::platform::ffmpeg
