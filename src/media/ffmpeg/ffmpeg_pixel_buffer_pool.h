#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "media/asset_writer.h"
#include "media/ffmpeg/frame_pixel_buffer.h"

namespace tavrino::media::ffmpeg {

/// Hands out frame-backed buffers of one format and size. A buffer comes back into
/// circulation once nobody but the pool holds it and no encoder still references its
/// frame, so a steady feed reuses a handful of buffers and allocates nothing per frame.
class FramePool final : public PixelBufferPool {
public:
    /// Status when every buffer is still in use and the pool may not grow further.
    static constexpr int32_t exhausted = -6689;
    /// More buffers than any feed keeps in flight; a feed that holds them all is leaking.
    static constexpr size_t capacity = 32;

    FramePool(uint32_t pixelFormatCode, AVPixelFormat format, int width, int height);

    /// 0 with a buffer, `exhausted`, or -1 when memory runs out.
    int32_t createPixelBuffer(PixelBufferRef& buffer) override;

private:
    uint32_t code_;
    AVPixelFormat format_;
    int width_;
    int height_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<FramePixelBuffer>> buffers_;
};

}  // namespace tavrino::media::ffmpeg
