#include "media/ffmpeg/audio_track_output.h"

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/pcm_sample.h"
#include "media/platform_error.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tavrino::media::ffmpeg {
namespace {

constexpr int bytesPerSample = 2;
constexpr int maximumChannels = 8;
// Pool buffers grow in steps of this size, so that a slightly longer frame does not
// replace the pool every time.
constexpr size_t poolGranule = 4096;

}  // namespace

bool AudioTrackOutput::supports(const PcmOutputSettings& settings) {
    const bool channelsOk =
        !settings.numberOfChannels || (*settings.numberOfChannels >= 1 && *settings.numberOfChannels <= maximumChannels);
    return settings.formatID == fourCharCode("lpcm") && settings.bitDepth == 16 && !settings.isFloat &&
           !settings.isBigEndian && !settings.isNonInterleaved && channelsOk;
}

AudioTrackOutput::AudioTrackOutput(std::optional<int> channels) : channels_(channels) {}

SampleRef AudioTrackOutput::convert(AVFrame& frame, AVRational timeBase) {
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0) return nullptr;
    if (!matches(frame)) configure(frame);
    int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame.pts;
    pts = pts == AV_NOPTS_VALUE ? nextPts_ : av_rescale_q(pts, timeBase, AVRational{1, sampleRate_});
    return deliver(const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples, pts);
}

SampleRef AudioTrackOutput::finish() { return mixer_ ? deliver(nullptr, 0, nextPts_) : nullptr; }

bool AudioTrackOutput::matches(const AVFrame& frame) const {
    return mixer_ && frame.format == sourceFormat_ && frame.sample_rate == sampleRate_ &&
           frameLayout_.equals(frame.ch_layout);
}

void AudioTrackOutput::configure(const AVFrame& frame) {
    frameLayout_.copy(frame.ch_layout);
    sourceLayout_.assign(frame.ch_layout);
    if (channels_ && *channels_ != sourceLayout_.channels())
        targetLayout_.assignDefault(*channels_);
    else
        targetLayout_.assign(frame.ch_layout);

    SwrContext* raw = nullptr;
    int error = swr_alloc_set_opts2(&raw, targetLayout_.get(), AV_SAMPLE_FMT_S16, frame.sample_rate,
                                    sourceLayout_.get(), static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                    0, nullptr);
    ResampleContext mixer(raw);
    if (error >= 0) error = swr_init(mixer.get());
    if (error < 0) raise("cannot convert the audio to 16-bit samples", error);

    if (sampleRate_ > 0 && sampleRate_ != frame.sample_rate)
        nextPts_ = av_rescale(nextPts_, frame.sample_rate, sampleRate_);
    mixer_ = std::move(mixer);
    sourceFormat_ = frame.format;
    sampleRate_ = frame.sample_rate;
    FormatDescription delivered;
    delivered.mediaSubType = fourCharCode("lpcm");
    delivered.audio = AudioStreamDescription{double(sampleRate_), uint32_t(targetLayout_.channels())};
    description_ = std::make_shared<const FormatDescription>(std::move(delivered));
}

SampleRef AudioTrackOutput::deliver(const uint8_t** input, int count, int64_t pts) {
    const int capacity = swr_get_out_samples(mixer_.get(), count);
    if (capacity <= 0) return nullptr;
    const size_t frameBytes = size_t(targetLayout_.channels()) * bytesPerSample;
    const size_t needed = size_t(capacity) * frameBytes;
    if (pool_.bufferSize() < needed) pool_ = BufferPool((needed + poolGranule - 1) / poolGranule * poolGranule);
    Buffer buffer = pool_.take();
    uint8_t* output = buffer->data;
    const int produced = swr_convert(mixer_.get(), &output, capacity, input, count);
    if (produced < 0) raise("cannot convert the audio to 16-bit samples", produced);
    if (produced == 0) return nullptr;
    nextPts_ = pts + produced;
    return std::make_unique<PcmSample>(std::move(buffer), size_t(produced) * frameBytes, Time::make(pts, sampleRate_),
                                       Time::make(produced, sampleRate_), description_);
}

}  // namespace tavrino::media::ffmpeg
