#include "media/ffmpeg/frame_pool.h"

#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {

FramePool::FramePool(uint32_t pixelFormatCode, AVPixelFormat format, int width, int height)
    : code_(pixelFormatCode), format_(format), width_(width), height_(height) {
    buffers_.reserve(capacity);
}

PixelBufferRef FramePool::makeBuffer() {
    for (const auto& candidate : buffers_) {
        // Only the pool holds it, and no encoder kept a reference to its planes.
        if (candidate.use_count() == 1 && av_frame_is_writable(candidate->frame())) return candidate;
    }
    if (buffers_.size() >= capacity) return nullptr;
    try {
        buffers_.push_back(FramePixelBuffer::allocate(code_, format_, width_, height_));
    } catch (const PlatformError&) {
        return nullptr;
    }
    return buffers_.back();
}

}  // namespace tavrino::media::ffmpeg
