#pragma once

#include <memory>
#include <vector>

#include "media/ffmpeg/frame_pixel_buffer.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// Hands out frame-backed buffers of one format and size. A buffer comes back into
/// circulation once nobody but the pool holds it and no encoder still references its
/// frame, so a steady feed reuses a handful of buffers and allocates nothing per frame.
class FramePool final : public PixelBufferPool {
public:
    /// More buffers than any feed keeps in flight; a feed that holds them all is leaking.
    static constexpr size_t capacity = 32;

    FramePool(uint32_t pixelFormatCode, AVPixelFormat format, int width, int height);

    /// A free buffer, or null when all `capacity` are in use or memory runs out.
    PixelBufferRef makeBuffer() override;

private:
    uint32_t code_;
    AVPixelFormat format_;
    int width_;
    int height_;
    std::vector<std::shared_ptr<FramePixelBuffer>> buffers_;
};

}  // namespace tavrino::media::ffmpeg
