#pragma once

#include <cstddef>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
}

// Reference-counted memory for delivered samples. A pool recycles its buffers as the
// samples holding them are released; it frees itself once the pool handle and every
// buffer taken from it are gone, so samples may outlive the reader that made them.
namespace tavrino::media::ffmpeg {

struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using Buffer = std::unique_ptr<AVBufferRef, BufferDeleter>;

struct BufferPoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

/// Buffers of one size; `take` raises PlatformError when memory runs out.
class BufferPool {
public:
    BufferPool() = default;
    explicit BufferPool(size_t bufferSize);

    size_t bufferSize() const { return size_; }
    Buffer take();

private:
    std::unique_ptr<AVBufferPool, BufferPoolDeleter> pool_;
    size_t size_ = 0;
};

}  // namespace tavrino::media::ffmpeg
