#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "media/asset.h"
#include "media/ffmpeg/buffer_pool.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/movie_reader.h"

namespace tavrino::media::ffmpeg {

/// A decoded audio sample: interleaved PCM bytes (owned, from the reader's pool) with
/// their presentation time and duration and the description of what is delivered.
class PcmSample final : public Sample {
public:
    PcmSample(Buffer data, size_t length, Time presentationTime, Time duration,
              std::shared_ptr<const FormatDescription> description);

    Time presentationTime() const override { return presentationTime_; }
    Time duration() const override { return duration_; }
    PixelBuffer* imageBuffer() override { return nullptr; }
    const FormatDescription* formatDescription() const override { return description_.get(); }
    std::span<const uint8_t> bytes() const override { return {data_->data, length_}; }

private:
    Buffer data_;
    size_t length_;
    Time presentationTime_;
    Time duration_;
    std::shared_ptr<const FormatDescription> description_;
};

/// Delivers decoded audio as interleaved signed 16-bit little-endian PCM at the requested
/// rate, or else at the rate of the track's first frame, mixed to the requested channel count with FFmpeg's standard
/// matrix when one is asked for and differs from the track's, else in the first frame's
/// channels. Frames after a change of rate or channels are converted to that one format. Times are in ticks of the delivered sample
/// rate; each sample lasts as many ticks as it holds sample frames.
class AudioTrackOutput final : public TrackOutput {
public:
    /// Whether the settings ask for the one delivered form (16-bit integer, little
    /// endian, interleaved linear PCM, 1 to 8 channels when a count is given, a
    /// positive rate when one is given).
    static bool supports(const PcmOutputSettings& settings);

    AudioTrackOutput(std::optional<int> channels, std::optional<int> sampleRate);

    SampleRef convert(AVFrame& frame, AVRational timeBase) override;
    /// Whatever the mixer still holds.
    SampleRef finish() override;

private:
    bool matches(const AVFrame& frame) const;
    /// Makes the converter for `frame`'s format and returns the one it replaces.
    ResampleContext configure(const AVFrame& frame);
    SampleRef deliver(SwrContext* previous, const uint8_t** input, int count, int64_t pts);

    std::optional<int> channels_;
    std::optional<int> requestedRate_;
    ResampleContext mixer_;
    ChannelLayout frameLayout_;
    ChannelLayout sourceLayout_;
    ChannelLayout targetLayout_;
    int sourceFormat_ = -1;
    int sourceRate_ = 0;
    // The delivered rate.
    int sampleRate_ = 0;
    std::shared_ptr<const FormatDescription> description_;
    BufferPool pool_;
    // In ticks of the sample rate: where the next sample starts when a frame has no time.
    int64_t nextPts_ = 0;
};

}  // namespace tavrino::media::ffmpeg
