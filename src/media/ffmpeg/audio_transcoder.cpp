/*
 * Re-encodes an audio track by passing packets through a chain of decoder, resampler, sample queue
 * and encoder, with finished packets going to the caller's sink. The constructor opens both
 * codecs, while the resampler waits for the first decoded frame. Each added packet runs as far
 * down the chain as it can, and leftover samples stay in the queue until later ones complete a
 * frame. Flushing empties the stages in that same order and ends the encoder's stream, so it comes
 * once, after the last packet. Timestamps leaving the encoder's input count samples from the first
 * decoded frame's time.
 */
#include "media/ffmpeg/audio_transcoder.h"

#include <algorithm>
#include <array>

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// A lossy codec takes floats; a lossless one whole numbers wide enough for the source's
// samples, so that none is rounded.
AVSampleFormat sampleFormatFor(const AudioCodec& target, int depth) {
    if (!target.lossless) return target.planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    // A 16-bit source fits S16 exactly, while a 20-bit or 24-bit one needs the 32-bit format.
    if (depth <= 16) return target.planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    return target.planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
}

// Opens the encoder on `layout`; false when the encoder does not take it.
bool openEncoder(AVCodecContext& context, const AVCodec& codec, const AudioCodec& target,
                 const AVChannelLayout& layout, int rate, int depth) {
    av_channel_layout_uninit(&context.ch_layout);
    if (av_channel_layout_copy(&context.ch_layout, &layout) < 0) return false;
    context.sample_fmt = sampleFormatFor(target, depth);
    // Samples of more than 16 bits travel in the upper bits of 32-bit words.
    if (target.lossless) context.bits_per_raw_sample = depth <= 16 ? 16 : 24;
    context.sample_rate = rate;
    context.bit_rate = target.transcodeRatePerChannel * layout.nb_channels;
    if (codec.id == AV_CODEC_ID_AAC) context.profile = FF_PROFILE_AAC_LOW;
    context.time_base = AVRational{1, rate};
    // Codec headers go into the context's extradata instead of the packets, where a muxer can read
    // them once the encoder is open.
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    clearLoggedError();
    return avcodec_open2(&context, &codec, nullptr) >= 0;
}

}  // namespace

// The order matters: the decoder's format may be wider than the coded samples. With neither field
// set, a planar float format gives 8 * 4 = 32, and an unknown format gives 0; the constructor
// refuses both for a lossless target.
int sampleDepth(const AVCodecParameters& source) {
    if (source.bits_per_raw_sample > 0) return source.bits_per_raw_sample;
    if (source.bits_per_coded_sample > 0) return source.bits_per_coded_sample;
    return 8 * av_get_bytes_per_sample(static_cast<AVSampleFormat>(source.format));
}

AudioTranscoder::AudioTranscoder(const AVCodecParameters& source, AVRational timeBase,
                                 const AudioCodec& target)
    : timeBase_(timeBase),
      target_(target),
      decoded_(allocateFrame()),
      frame_(allocateFrame()),
      packet_(allocatePacket()) {
    if (!decoded_ || !frame_ || !packet_)
        throw PlatformError("cannot allocate the audio converter");
    const AVCodec* decoder = avcodec_find_decoder(source.codec_id);
    if (!decoder)
        throw PlatformError(std::string("no decoder for ") + avcodec_get_name(source.codec_id));
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) throw PlatformError("cannot allocate the audio decoder");
    if (const int status = avcodec_parameters_to_context(decoder_.get(), &source); status < 0)
        raise("cannot open the audio decoder", status);
    // The decoder needs the packets' time base to adjust timestamps itself, for instance when it
    // drops priming samples.
    decoder_->pkt_timebase = timeBase;
    clearLoggedError();
    if (const int status = avcodec_open2(decoder_.get(), decoder, nullptr); status < 0)
        raise("cannot open the audio decoder", status);

    const std::string label(target.label);
    const AVCodec* encoder = avcodec_find_encoder_by_name(std::string(target.encoder).c_str());
    if (!encoder) throw PlatformError("the " + label + " encoder is not available");
    // A source that states no rate is treated as 48000 before the target's rate is chosen.
    const int rate = encodedRate(target, source.sample_rate > 0 ? source.sample_rate : 48000);
    const int channels = source.ch_layout.nb_channels;
    if (channels < 1) throw PlatformError("the audio track has no channels");
    // The source's own layout where the encoder takes it, else the usual one for its
    // channel count.
    ChannelLayout layout;
    layout.assign(source.ch_layout);
    // The first attempt keeps the source's exact layout, so its channel order and positions
    // survive where the encoder allows them.
    encoder_.reset(avcodec_alloc_context3(encoder));
    if (!encoder_) throw PlatformError("cannot allocate the " + label + " encoder");
    const int depth = sampleDepth(source);
    if (target.lossless && (depth < 1 || depth > 24))
        throw PlatformError(label + " cannot carry " + std::to_string(depth) + "-bit samples");
    if (!openEncoder(*encoder_, *encoder, target, *layout.get(), rate, depth)) {
        layout.assignDefault(channels);
        // The second attempt starts from a fresh context, since one whose opening failed may be
        // left half set up. The channel count stays the same; only the arrangement changes.
        encoder_.reset(avcodec_alloc_context3(encoder));
        if (!encoder_) throw PlatformError("cannot allocate the " + label + " encoder");
        if (!openEncoder(*encoder_, *encoder, target, *layout.get(), rate, depth))
            throw PlatformError(label + " cannot carry " + std::to_string(channels) + " channels");
    }

    // An encoder that accepts frames of any length reports a frame size of 0, and the codec
    // table's size then applies.
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : target.frameSize;
    // Two frames is only the starting capacity; the queue grows when a write needs more room.
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, channels, frameSize * 2));
    if (!fifo_) throw PlatformError("cannot allocate the audio buffer");
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = rate;
    frame_->nb_samples = frameSize;
    if (const int status = av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
        status < 0)
        raise("cannot allocate the audio buffer", status);
    // The format, sample count and layout must be set by now, because the buffer's size is
    // computed from them.
    if (const int status = av_frame_get_buffer(frame_.get(), 0); status < 0)
        raise("cannot allocate the audio buffer", status);
    // One plane per channel, or one holding them all interleaved.
    const size_t planes = target.planar ? static_cast<size_t>(channels) : 1;
    planes_.assign(planes, {});
    planePointers_.assign(planes, nullptr);
    sampleBytes_ = static_cast<size_t>(av_get_bytes_per_sample(encoder_->sample_fmt));
}

// Sending cannot be refused for want of room, because the previous call already took every frame
// the decoder had ready.
void AudioTranscoder::add(const AVPacket& packet, const PacketSink& sink) {
    clearLoggedError();
    const int status = avcodec_send_packet(decoder_.get(), &packet);
    // Damaged packets are skipped, as the decoder of the frames skips them.
    if (status < 0 && status != AVERROR_INVALIDDATA)
        raise("cannot decode the source's audio", status);
    receiveFrames(sink);
}

void AudioTranscoder::flush(const PacketSink& sink) {
    clearLoggedError();
    // A null packet switches the decoder to draining, so it releases the frames it was holding
    // back.
    if (const int status = avcodec_send_packet(decoder_.get(), nullptr);
        status < 0 && status != AVERROR_EOF)
        raise("cannot decode the source's audio", status);
    receiveFrames(sink);
    // Without a converter no frame was ever decoded, and there is nothing to pull out of it.
    if (converter_) convert(nullptr, sink);
    // Less than a full frame remains here, since convert has already encoded the full ones.
    if (const int left = av_audio_fifo_size(fifo_.get()); left > 0) encodeFrame(left, sink);
    clearLoggedError();
    if (const int status = avcodec_send_frame(encoder_.get(), nullptr);
        status < 0 && status != AVERROR_EOF)
        raise(std::string(target_.label) + " encoding failed", status);
    drainPackets(*encoder_, *packet_, sink, std::string(target_.label) + " encoding failed");
}

void AudioTranscoder::receiveFrames(const PacketSink& sink) {
    for (;;) {
        const int status = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status == AVERROR_INVALIDDATA) continue;
        if (status < 0) raise("cannot decode the source's audio", status);
        // Only the first frame's time is used: 500 in a 1/1000 time base becomes 24000 at 48 kHz.
        // Without a timestamp the track starts at 0.
        if (!placed_) {
            const int64_t pts = decoded_->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) nextPts_ = av_rescale_q(pts, timeBase_, encoder_->time_base);
            placed_ = true;
        }
        convert(decoded_.get(), sink);
        av_frame_unref(decoded_.get());
    }
}

void AudioTranscoder::convert(const AVFrame* frame, const PacketSink& sink) {
    // The converter is built from a real frame because the decoder's output format is certain only
    // then.
    if (!converter_) {
        if (!frame) return;
        // This FFmpeg takes the layouts it only reads as non-const.
        ChannelLayout input;
        input.assign(frame->ch_layout);
        SwrContext* raw = nullptr;
        int status = swr_alloc_set_opts2(&raw, &encoder_->ch_layout, encoder_->sample_fmt,
                                         encoder_->sample_rate, input.get(),
                                         static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
        ResampleContext converter(raw);
        if (status >= 0) status = swr_init(converter.get());
        if (status < 0) raise("cannot convert the source's audio", status);
        converter_ = std::move(converter);
    }
    const int count = frame ? frame->nb_samples : 0;
    // This is an upper bound that includes samples held from earlier calls, so the output may come
    // out shorter.
    const int capacity = swr_get_out_samples(converter_.get(), count);
    if (capacity <= 0) return;
    // An interleaved plane holds every channel's samples.
    const size_t perPlane = static_cast<size_t>(capacity) * sampleBytes_ *
                            (target_.planar ? 1 : static_cast<size_t>(encoder_->ch_layout.nb_channels));
    for (size_t channel = 0; channel < planes_.size(); ++channel) {
        // The planes grow but do not shrink, and the pointers are taken again each time because a
        // resize can move the data.
        if (planes_[channel].size() < perPlane) planes_[channel].resize(perPlane);
        planePointers_[channel] = planes_[channel].data();
    }
    const int produced =
        swr_convert(converter_.get(), planePointers_.data(), capacity,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, count);
    if (produced < 0) raise("cannot convert the source's audio", produced);
    if (produced > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planePointers_.data()),
                            produced) < produced)
        throw PlatformError("cannot buffer audio samples");
    // One input frame may fill no encoder frame or several. With frames of 1024, a first input of
    // 1152 samples encodes one and leaves 128 queued.
    while (av_audio_fifo_size(fifo_.get()) >= frame_->nb_samples)
        encodeFrame(frame_->nb_samples, sink);
}

void AudioTranscoder::encodeFrame(int samples, const PacketSink& sink) {
    // The encoder may still hold a reference to the last frame's buffer, so it must not be
    // overwritten. This comes before the sample count is lowered, so that a replacement buffer has
    // room for a full frame.
    if (const int status = av_frame_make_writable(frame_.get()); status < 0)
        raise("cannot allocate the audio buffer", status);
    const int frameSize = frame_->nb_samples;
    frame_->nb_samples = samples;
    const int read =
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->extended_data), samples);
    frame_->pts = nextPts_;
    // The position advances by the samples actually sent, so consecutive frames join without a
    // gap.
    nextPts_ += samples;
    clearLoggedError();
    const int status =
        read == samples ? avcodec_send_frame(encoder_.get(), frame_.get()) : AVERROR_BUG;
    // The full size is restored before any error is raised, because convert reads it as the
    // encoder's frame length.
    frame_->nb_samples = frameSize;
    if (status < 0) raise(std::string(target_.label) + " encoding failed", status);
    drainPackets(*encoder_, *packet_, sink, std::string(target_.label) + " encoding failed");
}

}  // namespace tavrino::media::ffmpeg
