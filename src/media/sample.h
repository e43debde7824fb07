#pragma once

#include <cstdint>
#include <memory>
#include <span>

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
    /// The sample's bytes: the interleaved PCM of an audio sample, none for a picture.
    /// Valid as long as the sample.
    virtual std::span<const uint8_t> bytes() const = 0;
};

using SampleRef = std::unique_ptr<Sample>;

}  // namespace tavrino::media
