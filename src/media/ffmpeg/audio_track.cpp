/*
 * Encodes 16-bit interleaved PCM into packets and aligns its start with the session's. AudioTrack
 * checks each run, trims or pads the first one against the session start and passes it to
 * AudioEncoder, which converts it to float, queues it in a FIFO and cuts it into codec frames
 * whose packets go to the sink. beginSession must come before append, which uses the encoder
 * unchecked, and drain comes last because it ends the encoder's stream.
 */
#include "media/ffmpeg/audio_track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// Runs of PCM are converted in slices of this many sample frames.
constexpr size_t sliceFrames = 4096;

const AudioCodec& codecOf(const AudioSettings& settings) {
    const AudioCodec* codec = audioCodecWithID(settings.formatID);
    if (!codec) throw PlatformError("the audio format cannot be encoded");
    return *codec;
}

}  // namespace

// Besides a table row that accepts the settings, the FFmpeg in use must have the encoder. The name
// is copied to a string because a string_view need not end in a null character, which the C call
// requires.
bool AudioEncoder::supports(const AudioSettings& settings) {
    const AudioCodec* codec = audioCodecWithID(settings.formatID);
    return codec && codec->supports(settings) && avcodec_find_encoder_by_name(std::string(codec->encoder).c_str());
}

AudioEncoder::AudioEncoder(const AudioSettings& settings)
    : codec_(codecOf(settings)), frame_(allocateFrame()), packet_(allocatePacket()) {
    const std::string label(codec_.label);
    const AVCodec* codec = avcodec_find_encoder_by_name(std::string(codec_.encoder).c_str());
    if (!codec) throw PlatformError("the " + label + " encoder is not available");
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_ || !frame_ || !packet_) throw PlatformError("cannot allocate the audio encoder");
    AVCodecContext& context = *context_;
    const AVSampleFormat format = codec_.planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    context.sample_fmt = format;
    context.sample_rate = static_cast<int>(settings.sampleRate);
    av_channel_layout_default(&context.ch_layout, static_cast<int>(settings.numberOfChannels));
    context.bit_rate = settings.encoderBitRate;
    if (codec->id == AV_CODEC_ID_AAC) context.profile = FF_PROFILE_AAC_LOW;
    // One tick is one sample frame, which lets encodeFrame use a running count of frames as the
    // timestamp.
    context.time_base = AVRational{1, context.sample_rate};
    // Asks for the codec's setup data in the context's extradata instead of in the packets; it
    // takes effect only if set before avcodec_open2.
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    clearLoggedError();
    if (const int status = avcodec_open2(&context, codec, nullptr); status < 0)
        raise("cannot open the " + label + " encoder", status);

    // Read after opening, since the encoder fills in frame_size then; zero means it names no fixed
    // size and the table's value serves.
    const int frameSize = context.frame_size > 0 ? context.frame_size : codec_.frameSize;
    // Only a starting size: the FIFO grows when written past it, as a 4096-frame slice does with
    // AAC's 2048.
    fifo_.reset(av_audio_fifo_alloc(format, channels(), frameSize * 2));
    if (!fifo_) throw PlatformError("cannot allocate the audio buffer");
    frame_->format = format;
    frame_->sample_rate = context.sample_rate;
    frame_->nb_samples = frameSize;
    if (const int status = av_channel_layout_copy(&frame_->ch_layout, &context.ch_layout); status < 0)
        raise("cannot allocate the audio buffer", status);
    if (const int status = av_frame_get_buffer(frame_.get(), 0); status < 0)
        raise("cannot allocate the audio buffer", status);
    // One plane per channel, or one holding them all interleaved.
    if (codec_.planar)
        planes_.assign(static_cast<size_t>(channels()), std::vector<float>(sliceFrames));
    else
        planes_.assign(1, std::vector<float>(sliceFrames * static_cast<size_t>(channels())));
    // These pointers aim into the vectors' storage, so planes_ must not be resized after this.
    for (auto& plane : planes_) planePointers_.push_back(plane.data());
}

// The count is in sample frames, not single values: 10000 stereo frames go as slices of 4096, 4096
// and 1808, and the pointer moves 8192 values after each full slice.
void AudioEncoder::addSamples(const int16_t* samples, size_t count, const PacketSink& sink) {
    while (count > 0) {
        const size_t slice = std::min(count, sliceFrames);
        addSlice(samples, slice, sink);
        samples += slice * static_cast<size_t>(channels());
        count -= slice;
    }
}

void AudioEncoder::addSilence(size_t count, const PacketSink& sink) {
    while (count > 0) {
        const size_t slice = std::min(count, sliceFrames);
        addSlice(nullptr, slice, sink);
        count -= slice;
    }
}

// Null samples mean silence. The count must not exceed sliceFrames, the length the planes were
// made for. Whole codec frames are encoded at once and the rest waits in the FIFO: with frames of
// 1024, a slice of 1808 into an empty FIFO leaves 784.
void AudioEncoder::addSlice(const int16_t* samples, size_t count, const PacketSink& sink) {
    if (!samples) {
        for (auto& plane : planes_) std::fill(plane.begin(), plane.end(), 0.0f);
    } else if (codec_.planar) {
        const size_t channelCount = planes_.size();
        // Splits interleaved values by channel: in stereo, frame 3 of channel 1 is samples[7].
        // Dividing by 32768 maps -32768 to -1.0 and keeps 32767 just below 1.0.
        for (size_t channel = 0; channel < channelCount; ++channel) {
            float* plane = planes_[channel].data();
            for (size_t index = 0; index < count; ++index)
                plane[index] = static_cast<float>(samples[index * channelCount + channel]) / 32768.0f;
        }
    } else {
        float* plane = planes_.front().data();
        const size_t values = count * static_cast<size_t>(channels());
        for (size_t index = 0; index < values; ++index) plane[index] = static_cast<float>(samples[index]) / 32768.0f;
    }
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planePointers_.data()), static_cast<int>(count)) <
        static_cast<int>(count))
        throw PlatformError("cannot buffer audio samples");
    while (av_audio_fifo_size(fifo_.get()) >= frame_->nb_samples) encodeFrame(frame_->nb_samples, sink);
}

void AudioEncoder::flush(const PacketSink& sink) {
    // The encoder takes a short last frame; it pads it and reports the true duration.
    if (const int left = av_audio_fifo_size(fifo_.get()); left > 0) encodeFrame(left, sink);
    clearLoggedError();
    // A null frame tells the encoder that no more input follows, so it gives up what it still
    // holds. AVERROR_EOF means it was told before, which is no failure.
    if (const int status = avcodec_send_frame(context_.get(), nullptr); status < 0 && status != AVERROR_EOF)
        raise(std::string(codec_.label) + " encoding failed", status);
    drainPackets(*context_, *packet_, sink, std::string(codec_.label) + " encoding failed");
}

void AudioEncoder::encodeFrame(int samples, const PacketSink& sink) {
    // The encoder may still hold a reference to the buffer sent last, in which case this allocates
    // a new one. It runs before nb_samples is shortened because the new buffer is sized by that
    // field.
    if (const int status = av_frame_make_writable(frame_.get()); status < 0)
        raise("cannot allocate the audio buffer", status);
    const int frameSize = frame_->nb_samples;
    frame_->nb_samples = samples;
    const int read = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), samples);
    frame_->pts = nextPts_;
    nextPts_ += samples;
    clearLoggedError();
    // A short read takes the same error path as a failed send, so a partly filled frame is never
    // encoded.
    const int status = read == samples ? avcodec_send_frame(context_.get(), frame_.get()) : AVERROR_BUG;
    // Restored before any throw, because addSlice reads the full frame size from this field.
    frame_->nb_samples = frameSize;
    if (status < 0) raise(std::string(codec_.label) + " encoding failed", status);
    drainPackets(*context_, *packet_, sink, std::string(codec_.label) + " encoding failed");
}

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
    // Nothing is resampled or remixed here, so the sound must already have the encoder's rate and
    // channel count.
    if (format->audio->sampleRate != rate || format->audio->channelsPerFrame != static_cast<uint32_t>(channels))
        throw PlatformError("audio of " + std::to_string(format->audio->sampleRate) + " Hz and " +
                            std::to_string(format->audio->channelsPerFrame) + " channels does not match the track's " +
                            std::to_string(rate) + " Hz and " + std::to_string(channels));
    const size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(channels);
    const std::span<const uint8_t> bytes = sample.bytes();
    const size_t length = bytes.size();
    if (length % frameBytes != 0) throw PlatformError("the audio sample does not hold whole 16-bit sample frames");
    const size_t count = length / frameBytes;
    // The buffer only grows and is reused, so it can be longer than the present run; count, not
    // its size, bounds what is encoded.
    if (pcm_.size() * sizeof(int16_t) < length) pcm_.resize(length / sizeof(int16_t));
    if (length > 0) std::memcpy(pcm_.data(), bytes.data(), length);

    const Time time = sample.presentationTime();
    size_t skipped = 0;
    // Only the first run that is kept is placed by its time; later ones follow it back to back,
    // whatever their times say.
    if (!placed_) {
        // The run starts where its first sample says. Samples before the session's start
        // are not presented; a run starting later is preceded by silence, because the
        // container's edit list cannot both delay the track and skip the priming.
        int64_t position = 0;
        // Both times are converted to the sample rate first, so the difference is in sample
        // frames. At 48000 Hz with the session at 2 s, a run at 1.99 s gives -480 and loses 480
        // frames; one at 2.01 s gets 480 frames of silence before it. A time that is not numeric
        // counts as position 0.
        if (time.isNumeric() && sessionStart_.isNumeric())
            position = time.convertScale(rate).value - sessionStart_.convertScale(rate).value;
        if (position < 0) skipped = static_cast<size_t>(std::min<int64_t>(-position, static_cast<int64_t>(count)));
        // A run that lies wholly before the start, or is empty, leaves placed_ false, so the next
        // run is placed by its own time.
        if (skipped < count) {
            if (position > 0) encoder_->addSilence(static_cast<size_t>(position), sink_);
            placed_ = true;
        }
    }
    if (skipped < count)
        encoder_->addSamples(pcm_.data() + skipped * static_cast<size_t>(channels), count - skipped, sink_);
}

void AudioTrack::drain() {
    // Without a begun session there is no encoder and nothing to flush.
    if (encoder_) encoder_->flush(sink_);
}

}  // namespace tavrino::media::ffmpeg
