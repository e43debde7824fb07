#include "media/ffmpeg/audio_track_output.h"

#include <algorithm>

#include "media/ffmpeg/errors.h"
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

PcmSample::PcmSample(Buffer data, size_t length, Time presentationTime, Time duration,
                     std::shared_ptr<const FormatDescription> description)
    : data_(std::move(data)),
      length_(length),
      presentationTime_(presentationTime),
      duration_(duration),
      description_(std::move(description)) {}

bool AudioTrackOutput::supports(const PcmOutputSettings& settings) {
    const bool channelsOk =
        !settings.numberOfChannels || (*settings.numberOfChannels >= 1 && *settings.numberOfChannels <= maximumChannels);
    const bool rateOk = !settings.sampleRate || *settings.sampleRate > 0;
    return settings.formatID == fourCharCode("lpcm") && settings.bitDepth == 16 && !settings.isFloat &&
           !settings.isBigEndian && !settings.isNonInterleaved && channelsOk && rateOk;
}

AudioTrackOutput::AudioTrackOutput(std::optional<int> channels, std::optional<int> sampleRate)
    : channels_(channels), requestedRate_(sampleRate) {}

SampleRef AudioTrackOutput::convert(AVFrame& frame, AVRational timeBase) {
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0) return nullptr;
    ResampleContext previous;
    if (!matches(frame)) previous = configure(frame);
    int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame.pts;
    pts = pts == AV_NOPTS_VALUE ? nextPts_ : av_rescale_q(pts, timeBase, AVRational{1, sampleRate_});
    return deliver(previous.get(), const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples, pts);
}

SampleRef AudioTrackOutput::finish() { return mixer_ ? deliver(nullptr, nullptr, 0, nextPts_) : nullptr; }

bool AudioTrackOutput::matches(const AVFrame& frame) const {
    return mixer_ && frame.format == sourceFormat_ && frame.sample_rate == sourceRate_ &&
           frameLayout_.equals(frame.ch_layout);
}

// The first frame fixes what is delivered for the whole track (its rate and its
// channels, unless a rate or a count was asked for), since a WAV header or an encoder describes
// one format. A later frame in another rate, layout or sample format (joined streams,
// a broadcast switching programmes) is converted to it.
ResampleContext AudioTrackOutput::configure(const AVFrame& frame) {
    const bool first = !mixer_;
    if (first) {
        sampleRate_ = requestedRate_.value_or(frame.sample_rate);
        if (channels_ && *channels_ != frame.ch_layout.nb_channels)
            targetLayout_.assignDefault(*channels_);
        else
            targetLayout_.assign(frame.ch_layout);
    }
    frameLayout_.copy(frame.ch_layout);
    sourceLayout_.assign(frame.ch_layout);

    SwrContext* raw = nullptr;
    int error = swr_alloc_set_opts2(&raw, targetLayout_.get(), AV_SAMPLE_FMT_S16, sampleRate_, sourceLayout_.get(),
                                    static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    ResampleContext mixer(raw);
    if (error >= 0) error = swr_init(mixer.get());
    if (error < 0) raise("cannot convert the audio to 16-bit samples", error);

    sourceFormat_ = frame.format;
    sourceRate_ = frame.sample_rate;
    if (first) {
        FormatDescription delivered;
        delivered.mediaSubType = fourCharCode("lpcm");
        delivered.audio = AudioStreamDescription{double(sampleRate_), uint32_t(targetLayout_.channels())};
        description_ = std::make_shared<const FormatDescription>(std::move(delivered));
    }
    std::swap(mixer, mixer_);
    return mixer;
}

// Converts `count` sample frames at `pts`, after whatever `previous` (the converter of
// the format before a change) still holds, so that no sample is lost at the change.
SampleRef AudioTrackOutput::deliver(SwrContext* previous, const uint8_t** input, int count, int64_t pts) {
    const int held = previous ? std::max(swr_get_out_samples(previous, 0), 0) : 0;
    const int capacity = held + std::max(swr_get_out_samples(mixer_.get(), count), 0);
    if (capacity <= 0) return nullptr;
    const size_t frameBytes = size_t(targetLayout_.channels()) * bytesPerSample;
    const size_t needed = size_t(capacity) * frameBytes;
    if (pool_.bufferSize() < needed) pool_ = BufferPool((needed + poolGranule - 1) / poolGranule * poolGranule);
    Buffer buffer = pool_.take();
    uint8_t* output = buffer->data;
    int produced = 0;
    if (held > 0) {
        produced = swr_convert(previous, &output, held, nullptr, 0);
        if (produced < 0) raise("cannot convert the audio to 16-bit samples", produced);
        // The held samples continue the track; the new frame follows them.
        pts = nextPts_;
    }
    uint8_t* rest = output + size_t(produced) * frameBytes;
    const int converted = swr_convert(mixer_.get(), &rest, capacity - produced, input, count);
    if (converted < 0) raise("cannot convert the audio to 16-bit samples", converted);
    produced += converted;
    if (produced == 0) return nullptr;
    nextPts_ = pts + produced;
    return std::make_unique<PcmSample>(std::move(buffer), size_t(produced) * frameBytes, Time::make(pts, sampleRate_),
                                       Time::make(produced, sampleRate_), description_);
}

}  // namespace tavrino::media::ffmpeg
