#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/helper_error.h"
#include "media/asset_writer.h"
#include "media/time.h"
#include "stream/encode_header.h"
#include "stream/frame_header.h"
#include "stream/pixel_layout.h"

namespace tavrino {

/// Moves the frames of the stream on standard input into the writer's video input:
/// payload into pooled pixel buffers, colour tags, append at the frame's own time.
/// Shared between the encode command and the readiness block; `pump` runs only on the
/// video queue, and the command reads `frames`, `lastEnd` and `error` only after the
/// feed has reported that it finished, so no lock is needed.
class VideoFeed {
public:
    /// Sizes and allocates the one payload buffer; `first` is the frame header the
    /// command has already read. Touches neither standard input nor the writer. Raises
    /// HelperError when a frame of the header's size cannot be held in memory.
    VideoFeed(EncodeHeader header, std::shared_ptr<media::WriterInput> input,
              std::shared_ptr<media::PixelBufferAdaptor> adaptor,
              std::optional<media::ColorProperties> colors, std::string codec, FrameHeader first);

    /// Appends frames while the input is ready. True exactly once: in the call that
    /// ended the feed (clean end of input or a failure stored in `error`) and marked the
    /// input finished. False when the input is not ready or the feed had already ended.
    /// `writer` is only asked for its error text.
    bool pump(const media::AssetWriter& writer);

    /// Frames appended so far.
    int64_t frames() const { return frames_; }
    /// Presentation time plus duration of the last appended frame (zero before any).
    media::Time lastEnd() const { return lastEnd_; }
    /// The failure that ended the feed, if any.
    const std::optional<HelperError>& error() const { return error_; }
    bool finished() const { return finished_; }

private:
    void process(const FrameHeader& frame, const media::AssetWriter& writer);
    void copyPlanes(media::PixelBuffer& buffer);
    media::Time frameDuration(const FrameHeader& frame) const;
    bool finish(std::optional<HelperError> failure);

    const EncodeHeader header_;
    const std::shared_ptr<media::WriterInput> input_;
    const std::shared_ptr<media::PixelBufferAdaptor> adaptor_;
    const std::optional<media::ColorProperties> colors_;
    const std::string codec_;
    std::array<PlaneGeometry, 2> planes_{};
    int64_t expected_ = 0;
    std::vector<uint8_t> payload_;
    std::optional<FrameHeader> pending_;
    int64_t frames_ = 0;
    media::Time lastEnd_ = media::Time::zero();
    std::optional<HelperError> error_;
    bool finished_ = false;
};

}  // namespace tavrino
