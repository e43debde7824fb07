/*
 * Keeps one block of PCM bytes alive and copies ranges of it out, bounded by the length given at
 * construction.
 */
#include "media/ffmpeg/pcm_sample.h"

#include <cstring>

#include "media/ffmpeg/sample_status.h"

namespace tavrino::media::ffmpeg {

// `length` isn't checked against the buffer, so it must not exceed the bytes there.
PcmSample::PcmSample(Buffer data, size_t length, Time presentationTime, Time duration,
                     std::shared_ptr<const FormatDescription> description)
    : data_(std::move(data)),
      length_(length),
      presentationTime_(presentationTime),
      duration_(duration),
      description_(std::move(description)) {}

int32_t PcmSample::copyDataBytes(size_t offset, size_t length, uint8_t* destination) const {
    // Subtracting avoids overflow in `offset + length`: of 100 bytes, 70 from 40 is refused, since
    // only 60 remain.
    if (offset > length_ || length > length_ - offset) return copyOutOfRange;
    // An empty copy touches neither pointer.
    if (length > 0) std::memcpy(destination, data_->data + offset, length);
    return copySucceeded;
}

}  // namespace tavrino::media::ffmpeg
