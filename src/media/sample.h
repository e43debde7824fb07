#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/format_description.h"
#include "media/pixel_buffer.h"
#include "media/time.h"

namespace tavrino::media {

/// One delivered unit of media: a decoded picture (video) or a run of PCM sample
/// frames (audio), with its timing and format.
class Sample {
public:
    virtual ~Sample() = default;

    virtual Time presentationTime() const = 0;
    /// Duration; not numeric when the media carries none.
    virtual Time duration() const = 0;
    /// The picture of a video sample, or null.
    virtual PixelBuffer* imageBuffer() = 0;
    /// The format of the sample's data, or null.
    virtual const FormatDescription* formatDescription() const = 0;
    /// Whether the sample has a data buffer (audio bytes).
    virtual bool hasDataBuffer() const = 0;
    /// Length of the data buffer in bytes (0 without one).
    virtual size_t dataLength() const = 0;
    /// Copies `length` bytes from `offset` of the data buffer to `destination`;
    /// returns 0 on success and a non-zero status otherwise.
    virtual int32_t copyDataBytes(size_t offset, size_t length, uint8_t* destination) const = 0;
};

using SampleRef = std::unique_ptr<Sample>;

}  // namespace tavrino::media
