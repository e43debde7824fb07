#pragma once

#include <map>
#include <string>

#include "platform/ffmpeg/ffmpeg_handles.h"
#include "platform/pixel_buffer.h"

namespace tavrino::platform::ffmpeg {

/// A delivered picture: an AVFrame in NV12 or P010 layout (plane 0 luma, plane 1
/// interleaved chroma) that owns references to its memory, so the picture stays valid
/// after the reader moves on or goes away. Rows may be longer than the picture; the
/// padding shows in `bytesPerRowOfPlane`. The memory is always addressable, so locking
/// only has to be paired.
class FramePixelBuffer final : public PixelBuffer {
public:
    FramePixelBuffer(Frame frame, uint32_t pixelFormat);

    uint32_t pixelFormat() const override { return pixelFormat_; }
    int64_t width() const override { return frame_->width; }
    int64_t height() const override { return frame_->height; }
    void lockBaseAddress(uint32_t) override {}
    void unlockBaseAddress(uint32_t) override {}
    uint8_t* baseAddressOfPlane(size_t plane) override;
    size_t bytesPerRowOfPlane(size_t plane) const override;
    void setAttachment(std::string_view key, const std::string& value) override;
    std::string attachment(std::string_view key) const override;

private:
    Frame frame_;
    uint32_t pixelFormat_;
    std::map<std::string, std::string, std::less<>> attachments_;
};

}  // namespace tavrino::platform::ffmpeg
