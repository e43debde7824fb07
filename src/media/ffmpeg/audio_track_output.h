#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "media/asset.h"
#include "media/ffmpeg/buffer_pool.h"
#include "media/ffmpeg/channel_layout.h"
#include "media/ffmpeg/ffmpeg_handles.h"
#include "media/ffmpeg/track_output.h"

namespace tavrino::media::ffmpeg {

/// Delivers decoded audio as interleaved signed 16-bit little-endian PCM at the track's
/// own rate, mixed to the requested channel count with FFmpeg's standard matrix when one
/// is asked for and differs from the track's. Times are in ticks of the delivered sample
/// rate; each sample lasts as many ticks as it holds sample frames.
class AudioTrackOutput final : public TrackOutput {
public:
    /// Whether the settings ask for the one delivered form (16-bit integer, little
    /// endian, interleaved linear PCM, 1 to 8 channels when a count is given).
    static bool supports(const PcmOutputSettings& settings);

    explicit AudioTrackOutput(std::optional<int> channels);

    SampleRef convert(AVFrame& frame, AVRational timeBase) override;
    /// Whatever the mixer still holds.
    SampleRef finish() override;

private:
    bool matches(const AVFrame& frame) const;
    void configure(const AVFrame& frame);
    SampleRef deliver(const uint8_t** input, int count, int64_t pts);

    std::optional<int> channels_;
    ResampleContext mixer_;
    ChannelLayout frameLayout_;
    ChannelLayout sourceLayout_;
    ChannelLayout targetLayout_;
    int sourceFormat_ = -1;
    int sampleRate_ = 0;
    std::shared_ptr<const FormatDescription> description_;
    BufferPool pool_;
    // In ticks of the sample rate: where the next sample starts when a frame has no time.
    int64_t nextPts_ = 0;
};

}  // namespace tavrino::media::ffmpeg
