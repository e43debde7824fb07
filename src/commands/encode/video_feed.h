#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/encode/feed.h"
#include "media/movie_writer.h"
#include "media/time.h"
#include "stream/encode_header.h"
#include "stream/frame_header.h"
#include "stream/pixel_layout.h"

namespace tavrino {

/// Moves the frames of the stream on standard input into the writer's video track:
/// payload into a pooled pixel buffer, appended at the frame's own time.
class VideoFeed final : public Feed {
public:
    /// Sizes and allocates the one payload buffer for a header whose frame size has been
    /// vetted; `first` is the frame header the command has already read. Touches neither
    /// standard input nor the writer. Raises HelperError when a frame cannot be held in
    /// memory.
    VideoFeed(EncodeHeader header, media::MovieWriter& writer, std::string codec, FrameHeader first);

    /// Frames appended so far.
    int64_t frames() const { return frames_; }
    /// Presentation time plus duration of the last appended frame (zero before any).
    media::Time lastEnd() const { return lastEnd_; }
    /// Where the next frame is due: the end of the last appended frame, or the first
    /// frame's time before any.
    media::Time position() const override { return frames_ > 0 ? lastEnd_ : first_; }

private:
    bool appendNext() override;
    void endTrack() override { writer_.endVideo(); }
    void copyPlanes(media::PixelBuffer& buffer);
    media::Time frameDuration(const FrameHeader& frame) const;

    const EncodeHeader header_;
    media::MovieWriter& writer_;
    const std::string codec_;
    PlaneGeometries planes_{};
    int64_t expected_ = 0;
    std::vector<uint8_t> payload_;
    std::optional<FrameHeader> pending_;
    int64_t frames_ = 0;
    media::Time lastEnd_ = media::Time::zero();
    const media::Time first_;
};

}  // namespace tavrino
