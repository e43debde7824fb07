#pragma once

#include "media/sample.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

namespace tavrino::media::ffmpeg {

/// Turns the decoded frames of one track into delivered samples in the form a reader
/// output asked for.
class TrackOutput {
public:
    virtual ~TrackOutput() = default;

    /// The sample for `frame` (timestamps in `timeBase`), or null when the frame yields
    /// nothing to deliver. May take the frame's data references. Raises PlatformError
    /// when the frame cannot be converted.
    virtual SampleRef convert(AVFrame& frame, AVRational timeBase) = 0;
    /// What is still held back once the decoder has delivered its last frame, or null.
    virtual SampleRef finish() = 0;
};

}  // namespace tavrino::media::ffmpeg
