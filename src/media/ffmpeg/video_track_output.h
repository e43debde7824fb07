#pragma once

#include <cstdint>
#include <memory>

#include "media/ffmpeg/buffer_pool.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/track_output.h"

namespace tavrino::media::ffmpeg {

/// Delivers decoded pictures as NV12 or P010 pixel buffers (the four codes of
/// pixel_formats.h). Sample values are never rescaled: a stream's samples pass through
/// with their own range, which the requested code only labels, so the planes equal
/// FFmpeg's own conversion to nv12 / p010le. Pictures already in the requested layout
/// are handed on without a copy; others are converted straight into pooled memory.
/// Times are in the stream's time base: the best-effort timestamp, and the packet
/// duration (invalid when the container gives none).
class VideoTrackOutput final : public TrackOutput {
public:
    /// Whether `pixelFormat` is one of the delivered layouts.
    static bool supports(uint32_t pixelFormat);

    /// `trackDescription` lends its colour extensions to the samples' description.
    VideoTrackOutput(uint32_t pixelFormat, const FormatDescription& trackDescription);

    SampleRef convert(AVFrame& frame, AVRational timeBase) override;
    SampleRef finish() override { return nullptr; }

private:
    struct Geometry {
        int width = 0;
        int height = 0;
        int sourceFormat = -1;
        bool sourceFullRange = false;
        bool operator==(const Geometry&) const = default;
    };

    Frame picture(AVFrame& frame);
    void configure(const Geometry& geometry, const AVFrame& frame);
    void clearLowBits(AVFrame& picture) const;
    std::shared_ptr<const FormatDescription> description(int width, int height);
    Time presentationTime(const AVFrame& frame, AVRational timeBase);

    uint32_t pixelFormat_;
    int target_;
    FormatDescription trackDescription_;
    std::shared_ptr<const FormatDescription> description_;
    Geometry geometry_;
    ScaleContext scaler_;
    BufferPool pool_;
    int strides_[2] = {};
    int sourceDepth_ = 0;
    int64_t nextPts_ = AV_NOPTS_VALUE;
};

}  // namespace tavrino::media::ffmpeg
