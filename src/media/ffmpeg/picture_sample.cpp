/*
 * Pairs a decoded picture with its timing and description. With no bytes behind it, only an empty
 * copy request succeeds.
 */
#include "media/ffmpeg/picture_sample.h"

#include "media/ffmpeg/sample_status.h"

namespace tavrino::media::ffmpeg {

PictureSample::PictureSample(Frame picture, uint32_t pixelFormat, Time presentationTime, Time duration,
                             std::shared_ptr<const FormatDescription> description)
    : picture_(std::move(picture), pixelFormat),
      presentationTime_(presentationTime),
      duration_(duration),
      description_(std::move(description)) {}

int32_t PictureSample::copyDataBytes(size_t, size_t length, uint8_t*) const {
    // The offset is not checked, and the destination is never written.
    return length == 0 ? copySucceeded : copyOutOfRange;
}

}  // namespace tavrino::media::ffmpeg
