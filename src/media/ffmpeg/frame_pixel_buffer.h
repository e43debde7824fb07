#pragma once

#include <string>

#include "media/ffmpeg/handles.h"
#include "media/pixel_buffer.h"

namespace tavrino::media::ffmpeg {

/// A picture held in an AVFrame in one of the frame formats (NV12 and P010: plane 0 luma,
/// plane 1 interleaved chroma; the others as their table row says). The buffer owns the frame, which holds references to its memory,
/// so a delivered picture stays valid after the reader moves on or goes away, and an
/// encoder taking the same layout can be handed the frame itself. Rows may be longer
/// than the picture; the padding shows in `bytesPerRowOfPlane`. The memory is always
/// addressable, so locking only has to be paired.
class FramePixelBuffer final : public PixelBuffer {
public:
    FramePixelBuffer(Frame frame, uint32_t pixelFormat);
    /// A new picture of `format` and size with memory of its own; raises PlatformError
    /// when memory runs out.
    static std::shared_ptr<FramePixelBuffer> allocate(uint32_t pixelFormat, AVPixelFormat format, int width,
                                                      int height);

    uint32_t pixelFormat() const override { return pixelFormat_; }
    int64_t width() const override { return frame_->width; }
    int64_t height() const override { return frame_->height; }
    void lockBaseAddress(uint32_t) override {}
    void unlockBaseAddress(uint32_t) override {}
    uint8_t* baseAddressOfPlane(size_t plane) override;
    size_t bytesPerRowOfPlane(size_t plane) const override;

    /// The frame behind the planes.
    AVFrame* frame() const { return frame_.get(); }

private:
    Frame frame_;
    uint32_t pixelFormat_;
    size_t planeCount_ = 0;
};

}  // namespace tavrino::media::ffmpeg
