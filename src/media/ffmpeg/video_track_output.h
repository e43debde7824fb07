#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "media/ffmpeg/buffer_pool.h"
#include "media/ffmpeg/frame_pixel_buffer.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/movie_reader.h"
#include "media/ffmpeg/picture_orienter.h"
#include "media/pixel_formats.h"

namespace tavrino::media::ffmpeg {

/// A decoded video sample: one picture with its presentation time and duration (in the
/// stream's time base) and the description of the delivered pictures.
class PictureSample final : public Sample {
public:
    PictureSample(Frame picture, uint32_t pixelFormat, Time presentationTime, Time duration,
                  std::shared_ptr<const FormatDescription> description);

    Time presentationTime() const override { return presentationTime_; }
    Time duration() const override { return duration_; }
    PixelBuffer* imageBuffer() override { return &picture_; }
    const FormatDescription* formatDescription() const override { return description_.get(); }
    std::span<const uint8_t> bytes() const override { return {}; }

private:
    FramePixelBuffer picture_;
    Time presentationTime_;
    Time duration_;
    std::shared_ptr<const FormatDescription> description_;
};

/// Delivers decoded pictures as pixel buffers in one of the frame formats of
/// pixel_formats.h, turned by the settings' orientation and scaled to their size (one
/// bicubic pass of the converter, the filter the ffmpeg tool scales with, that also
/// changes the layout). YUV and gray sample values keep their range: a stream's samples
/// pass through with their own range, which the requested code only labels, so the planes
/// equal FFmpeg's own conversion to that layout. RGB is made with the source's matrix and
/// range, always full range. Pictures already in the requested layout, at their own size
/// and not turned, are handed on without a copy; others are converted straight into
/// pooled memory.
/// Times are in the stream's time base: the best-effort timestamp, and the packet
/// duration (invalid when the container gives none). A picture whose time is not later
/// than the one before (a track whose times never advance) follows it by one frame of
/// the track's rate, and lasts that long, as a player shows it.
class VideoTrackOutput final : public TrackOutput {
public:
    /// Whether `settings` name one of the delivered layouts, a size that is either
    /// positive or 0 on both sides, and a quarter turn.
    static bool supports(const VideoOutputSettings& settings);

    /// `trackDescription` lends its colour extensions to the samples' description;
    /// `trackRate` gives the track's frames per second (0 when unknown), asked for only
    /// when a picture's time does not advance.
    VideoTrackOutput(const VideoOutputSettings& settings, const FormatDescription& trackDescription,
                     std::function<double()> trackRate = {});

    SampleRef convert(AVFrame& frame, AVRational timeBase) override;
    SampleRef finish() override { return nullptr; }
    /// Builds the converter for the decoder's announced layout and size, turned as the
    /// settings ask, so that a size the converter refuses fails before any frame.
    void prepare(const AVCodecContext& decoder) override;

private:
    struct Geometry {
        int width = 0;
        int height = 0;
        int sourceFormat = -1;
        bool sourceFullRange = false;
        int outputWidth = 0;
        int outputHeight = 0;
        bool operator==(const Geometry&) const = default;
    };

    Frame picture(AVFrame& decoded);
    void configure(const Geometry& geometry, const AVFrame& frame);
    void clearLowBits(AVFrame& picture) const;
    void copyLastChromaColumn(const AVFrame& source, AVFrame& picture) const;
    std::shared_ptr<const FormatDescription> description(int width, int height);
    /// The picture's time in ticks of `timeBase`; sets `duration` (ticks, 0 for none)
    /// where it gives the picture one of its own.
    int64_t presentationTicks(const AVFrame& frame, AVRational timeBase, int64_t& duration);
    /// One frame of the track's rate in ticks of `timeBase`; 0 when the rate is unknown.
    int64_t frameStep(AVRational timeBase);

    uint32_t pixelFormat_;
    const FrameFormat& format_;
    int target_;
    int width_;
    int height_;
    std::unique_ptr<PictureOrienter> orienter_;
    FormatDescription trackDescription_;
    std::shared_ptr<const FormatDescription> description_;
    Geometry geometry_;
    ScaleContext scaler_;
    BufferPool pool_;
    int strides_[4] = {};
    int sourceDepth_ = 0;
    // The conversion is the converter's plain 4:2:0 to P010 copy, which leaves out the
    // last chroma column of an odd width.
    bool copiesChromaShort_ = false;
    int64_t nextPts_ = AV_NOPTS_VALUE;
    int64_t lastPts_ = AV_NOPTS_VALUE;
    std::function<double()> trackRate_;
    std::optional<double> rate_;
};

}  // namespace tavrino::media::ffmpeg
