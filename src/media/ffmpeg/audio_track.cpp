#include "media/ffmpeg/audio_track.h"

#include <algorithm>
#include <string>

#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {

void AudioTrack::beginSession(Time start, PacketSink sink) {
    encoder_.emplace(settings_);
    sink_ = std::move(sink);
    sessionStart_ = start;
}

void AudioTrack::append(Sample& sample) {
    const FormatDescription* format = sample.formatDescription();
    const int rate = encoder_->sampleRate();
    const int channels = encoder_->channels();
    if (!format || !format->audio) throw PlatformError("the audio sample has no audio format");
    if (format->audio->sampleRate != rate || format->audio->channelsPerFrame != static_cast<uint32_t>(channels))
        throw PlatformError("audio of " + std::to_string(format->audio->sampleRate) + " Hz and " +
                            std::to_string(format->audio->channelsPerFrame) + " channels does not match the track's " +
                            std::to_string(rate) + " Hz and " + std::to_string(channels));
    const size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(channels);
    const size_t length = sample.dataLength();
    if (length % frameBytes != 0) throw PlatformError("the audio sample does not hold whole 16-bit sample frames");
    const size_t count = length / frameBytes;
    if (pcm_.size() * sizeof(int16_t) < length) pcm_.resize(length / sizeof(int16_t));
    if (length > 0 && sample.copyDataBytes(0, length, reinterpret_cast<uint8_t*>(pcm_.data())) != 0)
        throw PlatformError("cannot read the audio sample's data");

    const Time time = sample.presentationTime();
    size_t skipped = 0;
    if (!placed_) {
        // The run starts where its first sample says. Samples before the session's start
        // are not presented; a run starting later is preceded by silence, because the
        // container's edit list cannot both delay the track and skip the priming.
        int64_t position = 0;
        if (time.isNumeric() && sessionStart_.isNumeric())
            position = time.convertScale(rate).value - sessionStart_.convertScale(rate).value;
        if (position < 0) skipped = static_cast<size_t>(std::min<int64_t>(-position, static_cast<int64_t>(count)));
        if (skipped < count) {
            if (position > 0) encoder_->addSilence(static_cast<size_t>(position), sink_);
            placed_ = true;
        }
    }
    if (skipped < count)
        encoder_->addSamples(pcm_.data() + skipped * static_cast<size_t>(channels), count - skipped, sink_);
}

void AudioTrack::drain() {
    if (encoder_) encoder_->flush(sink_);
}

}  // namespace tavrino::media::ffmpeg
