#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/ffmpeg/frame_pool.h"
#include "media/ffmpeg/video_encoder.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// The presentation times of the most recent frames given to a video encoder, so that
/// each packet coming out (in decode order, possibly long after its frame went in) gets
/// its frame's duration: the distance to the next frame's time. Fixed memory; remembers
/// more frames than any encoder holds back.
class FrameTimeline {
public:
    static constexpr size_t capacity = 1024;

    /// Records a frame; times must increase, each by a step that fits in 64 bits.
    void add(int64_t pts);
    /// The duration of the frame at `pts`: nothing while it is the newest frame (its
    /// successor is not known yet), 0 for a time no longer remembered.
    std::optional<int64_t> durationOf(int64_t pts) const;
    /// The newest frame's time, if any.
    std::optional<int64_t> newest() const;
    /// The distance between the two newest frames, or 0.
    int64_t lastStep() const;

private:
    int64_t at(size_t index) const { return times_[(start_ + index) % capacity]; }

    std::array<int64_t, capacity> times_{};
    size_t start_ = 0;
    size_t count_ = 0;
};

/// The video track: pixel buffers are encoded (the pool's own frames go to the encoder
/// without a copy when the layouts match) and muxed at their own times, shifted so that
/// the session's start is time zero. Times must increase.
///
/// Every packet is written with its frame's duration. The newest frame's packet waits
/// until the next frame (or the session's end) tells how long it lasts, so the last
/// frame keeps its duration; it lasts until the session's end when that is later.
class VideoTrack {
public:
    VideoTrack(const VideoSettings& settings, const PixelBufferAttributes& source, const AffineTransform& transform)
        : settings_(settings), source_(source), transform_(transform) {}

    /// The container keeps times in ticks of 1/`ticksPerSecond` s (Matroska's
    /// millisecond): two frames on one tick are refused. 0: each track takes its own.
    void setContainerTicks(int64_t ticksPerSecond) { containerTicks_ = ticksPerSecond; }
    /// Whether the settings and the source buffers' format can be encoded.
    bool accepts() const;
    /// Writing has started: the pool is made.
    void startWriting();
    FramePool* pool() { return pool_.get(); }
    /// Opens the encoder for a session starting at `start`, with packets going to `sink`.
    /// Raises PlatformError.
    void beginSession(Time start, PacketSink sink);
    bool isOpen() const { return encoder_.has_value(); }
    const AVCodecContext& encoder() const { return encoder_->context(); }
    const AffineTransform& transform() const { return transform_; }
    const VideoSettings& settings() const { return settings_; }
    /// Encodes `buffer` at `time`; raises PlatformError.
    void append(PixelBuffer& buffer, Time time);
    /// Drains the encoder at the end of the track; raises PlatformError.
    void drain();
    /// Writes the packets still waiting for their duration, the last one lasting until
    /// `sessionEnd` when that is usable (shortened to what a track sample can hold).
    /// Raises PlatformError.
    void complete(Time sessionEnd);
    /// The timescale of the track in the file (track_timescale.h), known from the second
    /// frame on, or when the first packet goes out.
    int32_t trackTimescale() const { return trackTimescale_.value_or(timescale_); }

private:
    AVFrame& frameOf(PixelBuffer& buffer);
    void takePacket(AVPacket& packet);
    void releaseWaiting();
    void send(AVPacket& packet);
    int64_t closingDuration(int64_t pts, Time sessionEnd) const;

    VideoSettings settings_;
    PixelBufferAttributes source_;
    AffineTransform transform_;
    std::unique_ptr<FramePool> pool_;
    std::optional<VideoEncoder> encoder_;
    PacketSink sink_;
    int32_t timescale_ = 0;
    int64_t originTicks_ = 0;
    std::optional<int32_t> trackTimescale_;
    int64_t containerTicks_ = 0;
    Time previous_;
    FrameTimeline timeline_;
    // Packets that wait for their duration, in decode order, and spare packet shells.
    std::deque<Packet> waiting_;
    std::vector<Packet> spare_;
    // A copy of a buffer that is not one of the pool's.
    Frame foreign_;
};

}  // namespace tavrino::media::ffmpeg
