#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/ffmpeg/ffmpeg_encoding_input.h"
#include "media/ffmpeg/ffmpeg_frame_timeline.h"
#include "media/ffmpeg/ffmpeg_pixel_buffer_pool.h"
#include "media/ffmpeg/ffmpeg_video_encoder.h"

namespace tavrino::media::ffmpeg {

/// The video track: pixel buffers from the adaptor are encoded (the pool's own frames
/// go to the encoder without a copy when the layouts match) and muxed at their own
/// times, shifted so that the session's start is time zero. Times must increase.
///
/// Every packet is written with its frame's duration. The newest frame's packet waits
/// until the next frame (or the session's end) tells how long it lasts, so the last
/// frame keeps its duration; it lasts until the session's end when that is later.
class VideoInput final : public EncodingInput {
public:
    VideoInput(std::shared_ptr<WriterCore> core, const VideoSettings& settings);

    /// The adaptor's buffer attributes: the pool's format and size, and the range the
    /// track signals.
    void setSourceAttributes(const PixelBufferAttributes& attributes) { attributes_ = attributes; }
    /// The pool while writing, else null.
    PixelBufferPool* pool();
    /// Encodes `buffer` at `time`; false (with the writer's error set) on failure.
    bool appendPixelBuffer(PixelBuffer& buffer, Time time);

    bool accepts() const override;
    void startWriting() override;
    void beginSession(Time start) override;
    const AVCodecContext& encoder() const override { return encoder_->context(); }
    void complete() override;

private:
    void drainEncoder() override;
    bool encodeFrame(PixelBuffer& buffer, Time time);
    AVFrame& frameOf(PixelBuffer& buffer);
    void takePacket(AVPacket& packet);
    void releaseWaiting();
    int64_t closingDuration(int64_t pts) const;

    VideoSettings settings_;
    std::optional<PixelBufferAttributes> attributes_;
    std::unique_ptr<FramePool> pool_;
    std::optional<VideoEncoder> encoder_;
    int32_t timescale_ = 0;
    int64_t originTicks_ = 0;
    Time previous_;
    FrameTimeline timeline_;
    // Packets that wait for their duration, in decode order, and spare packet shells.
    std::deque<Packet> waiting_;
    std::vector<Packet> spare_;
    // A copy of a buffer that is not one of the pool's.
    Frame foreign_;
};

}  // namespace tavrino::media::ffmpeg
