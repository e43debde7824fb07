#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/ffmpeg/ffmpeg_handles.h"
#include "platform/pixel_buffer.h"

namespace tavrino::platform::ffmpeg {

/// A pixel buffer whose planes are an AVFrame's, so that an encoder taking the same
/// layout can be handed the frame itself. The buffer owns the frame; the memory stays
/// mapped, so locking only checks pairing.
class PoolBuffer final : public PixelBuffer {
public:
    /// Allocates a frame of `format` and size; raises PlatformError when memory runs out.
    PoolBuffer(uint32_t pixelFormatCode, AVPixelFormat format, int width, int height);

    uint32_t pixelFormat() const override { return code_; }
    int64_t width() const override { return frame_->width; }
    int64_t height() const override { return frame_->height; }
    void lockBaseAddress(uint32_t) override {}
    void unlockBaseAddress(uint32_t) override {}
    uint8_t* baseAddressOfPlane(size_t plane) override;
    size_t bytesPerRowOfPlane(size_t plane) const override;
    void setAttachment(std::string_view key, const std::string& value) override;
    std::string attachment(std::string_view key) const override;

    /// The frame behind the planes. Writable again once every encoder reference is gone.
    AVFrame* frame() const { return frame_.get(); }
    /// Forgets the attachments, for a buffer the pool hands out again.
    void clearAttachments();

private:
    uint32_t code_;
    Frame frame_;
    std::array<std::string, 3> attachments_;
};

}  // namespace tavrino::platform::ffmpeg
