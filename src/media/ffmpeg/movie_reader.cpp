#include "media/ffmpeg/movie_reader.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "base/interruption.h"
#include "media/ffmpeg/audio_track_output.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/track_timing.h"
#include "media/ffmpeg/unknown_color_codes.h"
#include "media/ffmpeg/video_track_output.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
CodecContext openDecoder(const AVCodecParameters& parameters, AVRational packetTimeBase, bool threaded) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) {
        const char* name = avcodec_get_name(parameters.codec_id);
        throw PlatformError(std::string("no decoder for ") + (name ? name : "this codec"));
    }
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw PlatformError(errorText(AVERROR(ENOMEM)));
    clearLoggedError();
    int error = avcodec_parameters_to_context(context.get(), &parameters);
    if (error < 0) throw PlatformError(errorText(error));
    context->pkt_timebase = packetTimeBase;
    if (threaded) {
        context->thread_count = 0;  // one per core
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    // Frame and slice threads start here.
    const SignalsKeptFromNewThreads signals;
    error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0) throw PlatformError(errorText(error));
    return context;
}

namespace {

// A decoder refuses a damaged packet with whatever code its parser reached (invalid
// data most often, but also unsupported features or bad parameters); the packet is
// skipped as FFmpeg's own tools skip it. Only running out of memory ends the read.
bool rejectsPacket(int code) {
    return code < 0 && code != AVERROR(ENOMEM) && code != AVERROR(EAGAIN) && code != AVERROR_EOF;
}

}  // namespace

void PacketDurations::remember(int64_t pts, int64_t duration) {
    if (pts == AV_NOPTS_VALUE || duration <= 0) return;
    entries_[next_] = {pts, duration};
    next_ = (next_ + 1) % capacity;
    size_ = std::min(size_ + 1, capacity);
}

int64_t PacketDurations::find(int64_t pts, int64_t fallback) const {
    if (pts == AV_NOPTS_VALUE) return fallback;
    // Newest first: after a seek or a timestamp wrap the latest packet with this time wins.
    for (size_t i = 1; i <= size_; ++i) {
        const Entry& entry = entries_[(next_ + capacity - i) % capacity];
        if (entry.pts == pts) return entry.duration;
    }
    return fallback;
}

bool isDecodable(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    const AVMediaType type = parameters.codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return false;
    CodecContext decoder;
    try {
        decoder = openDecoder(parameters, stream.time_base, false);
    } catch (const PlatformError&) {
        return false;
    }
    if (type == AVMEDIA_TYPE_VIDEO) {
        int format = parameters.format;
        if (format == AV_PIX_FMT_NONE) format = decoder->pix_fmt;
        return format != AV_PIX_FMT_NONE && sws_isSupportedInput(static_cast<AVPixelFormat>(format)) > 0;
    }
    int format = parameters.format;
    if (format == AV_SAMPLE_FMT_NONE) format = decoder->sample_fmt;
    return format != AV_SAMPLE_FMT_NONE && av_get_bytes_per_sample(static_cast<AVSampleFormat>(format)) > 0;
}

bool hasNoReadablePictures(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    if (parameters.codec_type != AVMEDIA_TYPE_VIDEO || parameters.format != AV_PIX_FMT_NONE) return false;
    try {
        return openDecoder(parameters, stream.time_base, false)->pix_fmt == AV_PIX_FMT_NONE;
    } catch (const PlatformError&) {
        return false;
    }
}

MovieReader::MovieReader(std::shared_ptr<const MovieFile> movie)
    : movie_(std::move(movie)), demuxer_(movie_->reopen()), packet_(allocatePacket()), frame_(allocateFrame()) {
    if (!packet_ || !frame_) raise("cannot create a reader", AVERROR(ENOMEM));
}

const AVStream* MovieReader::streamOf(const Track& track) const {
    const AVFormatContext* context = movie_->context.get();
    if (!context || track.index < 0 || unsigned(track.index) >= context->nb_streams) return nullptr;
    return context->streams[track.index];
}

bool MovieReader::addVideoOutput(const Track& track, const VideoOutputSettings& settings) {
    if (status_ != ReaderStatus::unknown || output_) return false;
    const AVStream* stream = streamOf(track);
    if (!stream || mediaTypeOf(*stream) != MediaType::video || !VideoTrackOutput::supports(settings))
        return false;
    // The rate is worked out only for a track whose times do not advance; it may take a
    // pass over the packets.
    output_ = std::make_unique<VideoTrackOutput>(
        settings, describeStream(*stream),
        [movie = movie_, index = track.index] { return double(trackTiming(*movie, index).nominalFrameRate); });
    streamIndex_ = track.index;
    return true;
}

bool MovieReader::addAudioOutput(const Track& track, const PcmOutputSettings& settings) {
    if (status_ != ReaderStatus::unknown || output_) return false;
    const AVStream* stream = streamOf(track);
    if (!stream || mediaTypeOf(*stream) != MediaType::audio || !AudioTrackOutput::supports(settings)) return false;
    output_ = std::make_unique<AudioTrackOutput>(settings.numberOfChannels, settings.sampleRate);
    streamIndex_ = track.index;
    return true;
}

bool MovieReader::startReading() {
    if (status_ != ReaderStatus::unknown) return false;
    if (!output_) {
        fail("the reader has no track output");
        return false;
    }
    const AVStream* probed = movie_->context->streams[streamIndex_];
    const bool known = unsigned(streamIndex_) < demuxer_->nb_streams;
    // Packets carry the times of this reader's own demuxer.
    timeBase_ = known ? demuxer_->streams[streamIndex_]->time_base : probed->time_base;
    try {
        decoder_ = openDecoder(*probed->codecpar, timeBase_, true);
        output_->prepare(*decoder_);
    } catch (const PlatformError& error) {
        fail(error.description());
        return false;
    }
    prepareDemuxer();
    if (startTime_) seekNear(*startTime_);
    status_ = ReaderStatus::reading;
    return true;
}

void MovieReader::prepareDemuxer() {
    // The other tracks are not even read from the file.
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
        if (int(i) != streamIndex_) demuxer_->streams[i]->discard = AVDISCARD_ALL;
    // Packets that the container leaves without a duration get one from the stream's
    // frame rate, which only probing finds; this demuxer was opened without probing.
    lendProbedRate(*movie_, *demuxer_, streamIndex_);
}

bool MovieReader::setStartTime(Time start) {
    if (status_ != ReaderStatus::unknown || !start.isNumeric()) return false;
    startTime_ = start;
    return true;
}

bool MovieReader::setEndTime(Time end) {
    // The output decides the track: a video output has been added and checked.
    if (status_ != ReaderStatus::unknown || !end.isNumeric() || streamIndex_ < 0 ||
        mediaTypeOf(*movie_->context->streams[streamIndex_]) != MediaType::video)
        return false;
    endTime_ = end;
    return true;
}

// Pictures come out in presentation order, so the first one shown at or after the end
// closes the track; one without any time is left for the caller to place.
bool MovieReader::isPastTheEnd(const AVFrame& frame) const {
    if (!endTime_ || delivered_ == 0) return false;
    const int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    return pts != AV_NOPTS_VALUE && compare(streamTime(pts, timeBase_), *endTime_) >= 0;
}

// Positions the demuxer on the last keyframe of the track shown at or before `start`,
// with that keyframe's packet pending for the decoder. Indexes find keyframes by their
// decoding time, which comes before the presentation time when there are B-frames: a
// keyframe found that way may still be shown after `start`, and then the search goes on
// from just before it. When none is found the demuxer is opened again, so that reading
// starts at the beginning exactly as it would without a start time.
void MovieReader::seekNear(Time start) {
    constexpr int attempts = 4;
    // The last tick of the track's time base at or before `start`.
    int64_t target = av_rescale_rnd(start.value, timeBase_.den, int64_t(start.timescale) * timeBase_.num,
                                    AV_ROUND_DOWN);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (avformat_seek_file(demuxer_.get(), streamIndex_, INT64_MIN, target, target, 0) < 0) break;
        int read = 0;
        while ((read = av_read_frame(demuxer_.get(), packet_.get())) >= 0 && packet_->stream_index != streamIndex_)
            av_packet_unref(packet_.get());
        if (read < 0) break;
        const int64_t shown = packet_->pts;
        const int64_t decoded = packet_->dts == AV_NOPTS_VALUE ? shown : packet_->dts;
        if (shown != AV_NOPTS_VALUE && shown <= target && (packet_->flags & AV_PKT_FLAG_KEY)) {
            packetPending_ = true;
            return;
        }
        av_packet_unref(packet_.get());
        if (shown == AV_NOPTS_VALUE || decoded > target) break;
        target = std::min(shown, decoded) - 1;
    }
    demuxer_ = movie_->reopen();
    prepareDemuxer();
}

SampleRef MovieReader::copyNextSampleBuffer() {
    if (status_ != ReaderStatus::reading) return nullptr;
    try {
        return nextSample();
    } catch (const PlatformError& error) {
        fail(error.description());
    } catch (const std::bad_alloc&) {
        fail(errorText(AVERROR(ENOMEM)));
    }
    return nullptr;
}

SampleRef MovieReader::nextSample() {
    while (status_ == ReaderStatus::reading && !abandoned_) {
        const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (received == 0) {
            forgetUnknownColorCodes(*frame_);
            if (isPastTheEnd(*frame_)) {
                av_frame_unref(frame_.get());
                status_ = ReaderStatus::completed;
                release();
                return nullptr;
            }
            ++delivered_;
            frame_->pkt_duration = durations_.find(frame_->pts, frame_->pkt_duration);
            SampleRef sample = output_->convert(*frame_, timeBase_);
            av_frame_unref(frame_.get());
            if (sample) return sample;
        } else if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && draining_)) {
            return endOfTrack();
        } else if (received == AVERROR(EAGAIN)) {
            if (!feedDecoder()) return nullptr;
        } else if (rejectsPacket(received)) {
            noteRejectedPacket(received);
        } else {
            fail(errorText(received));
        }
    }
    return nullptr;
}

bool MovieReader::feedDecoder() {
    for (;;) {
        // A file whose packets are mostly of other tracks, or rejected, could keep a
        // reader that has been given up on here for a long time.
        if (abandoned_) return false;
        if (!packetPending_) {
            clearLoggedError();
            const int read = av_read_frame(demuxer_.get(), packet_.get());
            if (read < 0) {
                if (std::string failure = readFailureText(read); !failure.empty()) demuxError_ = std::move(failure);
                // Whatever the decoder still holds is delivered before the end (or the
                // failure) is reported.
                draining_ = true;
                // With frame threads the decoder may answer the flush with its
                // complaint about one of the last packets; it drains all the same.
                const int flushed = avcodec_send_packet(decoder_.get(), nullptr);
                if (flushed < 0 && flushed != AVERROR_EOF) {
                    if (!rejectsPacket(flushed)) {
                        fail(errorText(flushed));
                        return false;
                    }
                    noteRejectedPacket(flushed);
                }
                return true;
            }
            if (packet_->stream_index != streamIndex_) {
                av_packet_unref(packet_.get());
                continue;
            }
            packetPending_ = true;
        }
        const int64_t pts = packet_->pts;
        const int64_t duration = packet_->duration;
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        // The decoder wants its output taken first; the packet waits.
        if (sent == AVERROR(EAGAIN)) return true;
        av_packet_unref(packet_.get());
        packetPending_ = false;
        // Kept even when the decoder complains: with frame threads the complaint may be
        // about an earlier packet.
        durations_.remember(pts, duration);
        if (sent == 0) return true;
        if (!rejectsPacket(sent)) {
            fail(errorText(sent));
            return false;
        }
        noteRejectedPacket(sent);
    }
}

void MovieReader::noteRejectedPacket(int code) {
    if (!firstDecodeError_) firstDecodeError_ = errorText(code);
}

SampleRef MovieReader::endOfTrack() {
    if (!outputFinished_) {
        outputFinished_ = true;
        if (SampleRef rest = output_->finish()) return rest;
    }
    if (demuxError_)
        fail(*demuxError_);
    else if (delivered_ == 0 && firstDecodeError_)
        fail(*firstDecodeError_);
    else {
        status_ = ReaderStatus::completed;
        release();
    }
    return nullptr;
}

void MovieReader::cancelReading() {
    if (status_ != ReaderStatus::unknown && status_ != ReaderStatus::reading) return;
    status_ = ReaderStatus::cancelled;
    release();
}

void MovieReader::fail(std::string description) {
    status_ = ReaderStatus::failed;
    error_ = std::move(description);
    release();
}

void MovieReader::release() {
    decoder_.reset();
    demuxer_.reset();
    packet_.reset();
    frame_.reset();
}

}  // namespace tavrino::media::ffmpeg
