#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "media/asset_writer.h"
#include "media/ffmpeg/ffmpeg_writer_core.h"

namespace tavrino::media::ffmpeg {

/// What the video and audio inputs share: readiness and the readiness block through
/// the writer's pacing, finishing, and the hooks by which the writer drives them
/// through its stages (configure, start writing, start the session, finish).
class EncodingInput : public WriterInput {
public:
    EncodingInput(std::shared_ptr<WriterCore> core, bool video) : core_(std::move(core)), video_(video) {}

    void setExpectsMediaDataInRealTime(bool) override {}
    void setTransform(const AffineTransform& transform) override { transform_ = transform; }
    bool isReadyForMoreMediaData() const override;
    void requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) override;
    bool appendSampleBuffer(Sample& sample) override;
    /// Drains the encoder into the movie; the input takes nothing more. Idempotent.
    void markAsFinished() override;

    bool isVideo() const { return video_; }
    bool belongsTo(const WriterCore& core) const { return core_.get() == &core; }
    /// Called when the writer adds the input: its place in the pacing.
    void attach(size_t track) { track_ = track; }
    bool isAttached() const { return track_.has_value(); }

    /// Whether the input's settings can be encoded.
    virtual bool accepts() const = 0;
    /// Writing has started (the file exists).
    virtual void startWriting() {}
    /// Opens the encoder for a session starting at `start`; raises PlatformError.
    virtual void beginSession(Time start) = 0;
    /// The open encoder, whose parameters describe the track.
    virtual const AVCodecContext& encoder() const = 0;
    const AffineTransform& transform() const { return transform_; }
    void setStream(int stream) { stream_ = stream; }
    /// Last call before the trailer, after the session's end is known.
    virtual void complete() {}

protected:
    WriterCore& core() { return *core_; }
    const WriterCore& core() const { return *core_; }
    bool isFinished() const;
    /// Fails the append unless the input can take data now (writing, session started,
    /// not finished).
    bool checkAppendable(bool encoderOpen);
    /// Muxes an encoder packet into this input's track.
    bool write(AVPacket& packet);
    /// The input has taken data up to `seconds` of source time.
    void advance(double seconds);
    /// Drains the encoder at the end of the track; raises PlatformError.
    virtual void drainEncoder() = 0;

private:
    std::shared_ptr<WriterCore> core_;
    bool video_;
    AffineTransform transform_;
    std::optional<size_t> track_;
    int stream_ = -1;
    std::atomic<bool> finished_ = false;
};

}  // namespace tavrino::media::ffmpeg
