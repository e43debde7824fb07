#pragma once

#include <memory>

#include "media/ffmpeg/buffer_pool.h"
#include "media/sample.h"

namespace tavrino::media::ffmpeg {

/// A decoded audio sample: interleaved PCM bytes (owned, from the reader's pool) with
/// their presentation time and duration and the description of what is delivered.
class PcmSample final : public Sample {
public:
    PcmSample(Buffer data, size_t length, Time presentationTime, Time duration,
              std::shared_ptr<const FormatDescription> description);

    Time presentationTime() const override { return presentationTime_; }
    Time duration() const override { return duration_; }
    PixelBuffer* imageBuffer() override { return nullptr; }
    const FormatDescription* formatDescription() const override { return description_.get(); }
    bool hasDataBuffer() const override { return true; }
    size_t dataLength() const override { return length_; }
    int32_t copyDataBytes(size_t offset, size_t length, uint8_t* destination) const override;

private:
    Buffer data_;
    size_t length_;
    Time presentationTime_;
    Time duration_;
    std::shared_ptr<const FormatDescription> description_;
};

}  // namespace tavrino::media::ffmpeg
