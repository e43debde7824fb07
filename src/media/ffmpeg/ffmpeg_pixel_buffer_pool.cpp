/*
 * Lends out frame buffers under a lock, preferring an idle one and allocating only when none is
 * free.
 */
#include "media/ffmpeg/ffmpeg_pixel_buffer_pool.h"

#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {

FramePool::FramePool(uint32_t pixelFormatCode, AVPixelFormat format, int width, int height)
    : code_(pixelFormatCode), format_(format), width_(width), height_(height) {
    // Growth stops at `capacity`, so the vector does not reallocate later.
    buffers_.reserve(capacity);
}

int32_t FramePool::createPixelBuffer(PixelBufferRef& buffer) {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : buffers_) {
        // Only the pool holds it, and no encoder kept a reference to its planes.
        if (candidate.use_count() == 1 && av_frame_is_writable(candidate->frame())) {
            // Attachments from the previous use would otherwise travel with the next picture.
            candidate->clearAttachments();
            buffer = candidate;
            return 0;
        }
    }
    // Checked after the scan, so a full pool still lends idle buffers; with all 32 in use, the
    // next request gets `exhausted`.
    if (buffers_.size() >= capacity) return exhausted;
    try {
        buffers_.push_back(FramePixelBuffer::allocate(code_, format_, width_, height_));
    } catch (const PlatformError&) {
        // As with `exhausted`, `buffer` keeps its old value, so callers must check the status
        // first.
        return -1;
    }
    buffer = buffers_.back();
    return 0;
}

}  // namespace tavrino::media::ffmpeg
