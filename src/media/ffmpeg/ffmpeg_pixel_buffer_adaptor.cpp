/*
 * Forwards pixel buffers to the video input, turning a missing input or buffer into a writer
 * failure before either is dereferenced.
 */
#include "media/ffmpeg/ffmpeg_pixel_buffer_adaptor.h"

namespace tavrino::media::ffmpeg {

bool FramePixelBufferAdaptor::appendPixelBuffer(const PixelBufferRef& buffer, Time presentationTime) {
    if (!input_) return core_->fail("the adaptor is not attached to a video input of this writer");
    if (!buffer) return core_->fail("no pixel buffer to append");
    return input_->appendPixelBuffer(*buffer, presentationTime);
}

}  // namespace tavrino::media::ffmpeg
