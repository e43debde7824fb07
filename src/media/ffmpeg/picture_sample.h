#pragma once

#include <memory>

#include "media/ffmpeg/frame_pixel_buffer.h"
#include "media/sample.h"

namespace tavrino::media::ffmpeg {

/// A decoded video sample: one picture with its presentation time and duration (in the
/// stream's time base) and the description of the delivered pictures. It has no data
/// buffer.
class PictureSample final : public Sample {
public:
    PictureSample(Frame picture, uint32_t pixelFormat, Time presentationTime, Time duration,
                  std::shared_ptr<const FormatDescription> description);

    Time presentationTime() const override { return presentationTime_; }
    Time duration() const override { return duration_; }
    PixelBuffer* imageBuffer() override { return &picture_; }
    const FormatDescription* formatDescription() const override { return description_.get(); }
    bool hasDataBuffer() const override { return false; }
    size_t dataLength() const override { return 0; }
    int32_t copyDataBytes(size_t offset, size_t length, uint8_t* destination) const override;

private:
    FramePixelBuffer picture_;
    Time presentationTime_;
    Time duration_;
    std::shared_ptr<const FormatDescription> description_;
};

}  // namespace tavrino::media::ffmpeg
