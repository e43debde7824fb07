/*
 * Creates a pool of equally sized buffers and hands them out; a failed allocation, or taking from
 * a pool built without a size, raises an out-of-memory error.
 */
#include "media/ffmpeg/buffer_pool.h"

#include "media/ffmpeg/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tavrino::media::ffmpeg {

BufferPool::BufferPool(size_t bufferSize)
    : pool_(av_buffer_pool_init(bufferSize, nullptr)), size_(bufferSize) {
    if (!pool_) raise("cannot allocate sample memory", AVERROR(ENOMEM));
}

Buffer BufferPool::take() {
    Buffer buffer(pool_ ? av_buffer_pool_get(pool_.get()) : nullptr);
    if (!buffer) raise("cannot allocate sample memory", AVERROR(ENOMEM));
    return buffer;
}

}  // namespace tavrino::media::ffmpeg
