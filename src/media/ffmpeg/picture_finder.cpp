#include "media/ffmpeg/picture_finder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/track_timing.h"
#include "media/ffmpeg/unknown_color_codes.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// Without an index that reaches a moment, decoding on is taken to be cheaper than a
// seek up to this far ahead: about one group of pictures of most movies.
constexpr int64_t farAheadSeconds = 2;

// As the whole-track reader: a damaged packet is skipped, only running out of memory
// ends the read.
bool rejectsPacket(int code) {
    return code < 0 && code != AVERROR(ENOMEM) && code != AVERROR(EAGAIN) && code != AVERROR_EOF;
}

int64_t frameTime(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

}  // namespace

PictureFinder::PictureFinder(std::shared_ptr<const MovieFile> movie, int streamIndex,
                             const VideoOutputSettings& settings, DecoderThreads threads)
    : movie_(std::move(movie)), demuxer_(movie_->reopen()), streamIndex_(streamIndex), packet_(allocatePacket()) {
    if (!packet_) raise("cannot create a reader", AVERROR(ENOMEM));
    const AVStream* probed = movie_->context->streams[streamIndex_];
    output_ = std::make_unique<VideoTrackOutput>(settings, describeStream(*probed));
    // Packets carry the times of this reader's own demuxer.
    timeBase_ = unsigned(streamIndex_) < demuxer_->nb_streams ? demuxer_->streams[streamIndex_]->time_base
                                                               : probed->time_base;
    decoder_ = openDecoder(*probed->codecpar, timeBase_, threads == DecoderThreads::own);
    prepareDemuxer();
}

void PictureFinder::prepareDemuxer() {
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
        if (int(i) != streamIndex_) demuxer_->streams[i]->discard = AVDISCARD_ALL;
    lendProbedRate(*movie_, *demuxer_, streamIndex_);
}

// The last tick of the track's time base at or before the moment.
int64_t PictureFinder::ticksAt(Time moment) const {
    return av_rescale_rnd(moment.value, timeBase_.den, int64_t(moment.timescale) * timeBase_.num, AV_ROUND_DOWN);
}

SampleRef PictureFinder::pictureAt(Time moment, bool keyFrame) {
    if (!moment.isNumeric()) throw PlatformError("a moment without a time");
    const int64_t target = ticksAt(moment);
    return keyFrame ? keyFrameAt(target) : frameAt(target);
}

bool PictureFinder::decodesOnTo(Time from, Time to) {
    if (!from.isNumeric() || !to.isNumeric()) return false;
    return !keyFrameBetween(ticksAt(from), ticksAt(to));
}

SampleRef PictureFinder::frameAt(int64_t target) {
    goTo(target);
    advance(target);
    return deliver();
}

SampleRef PictureFinder::lastPictureAt(Time moment) {
    if (!moment.isNumeric()) throw PlatformError("a moment without a time");
    const int64_t target = ticksAt(moment);
    goTo(target);
    const bool settled = ahead_ ? aheadTime_ > target : ended_;
    if (!settled && !draining_ && readAheadPast(target)) {
        stopsShort_ = true;
        // The decoder is drained on the way: the next moment starts from a seek.
        started_ = false;
    }
    advance(target);
    if (stopsShort_ && !held_) {
        // Only a picture the decoder refused was shown by the moment; the reader that
        // decodes on takes the one after it instead.
        seekTo(target);
        advance(target);
    }
    return deliver();
}

// Reads on from the packets not yet sent, without sending more, until more of them are
// shown after `target` than a decoder may hold back to reorder pictures, or the file
// ends: no packet after them can then be shown by `target`. Keeps for sending only those
// up to the last one shown by it, and returns true. False, with every packet read kept,
// when that cannot be known: a packet without a presentation time.
bool PictureFinder::readAheadPast(int64_t target) {
    constexpr size_t mostHeldBack = 16;
    if (packetPending_) {
        Packet pending = allocatePacket();
        if (!pending) raise("cannot read ahead", AVERROR(ENOMEM));
        av_packet_move_ref(pending.get(), packet_.get());
        packetPending_ = false;
        readAhead_.push_front(std::move(pending));
    }
    size_t later = 0;
    for (size_t i = 0; i < sentSize_; ++i)
        if (sent_[i] > target) ++later;
    for (const Packet& packet : readAhead_) {
        if (packet->pts == AV_NOPTS_VALUE) return false;
        if (packet->pts > target) ++later;
    }
    while (later <= mostHeldBack) {
        Packet packet = allocatePacket();
        if (!packet) raise("cannot read ahead", AVERROR(ENOMEM));
        // The end of the file, or a failure kept for after the decoder's last pictures.
        if (!demux(*packet)) break;
        const int64_t pts = packet->pts;
        readAhead_.push_back(std::move(packet));
        if (pts == AV_NOPTS_VALUE) return false;
        if (pts > target) ++later;
    }
    while (!readAhead_.empty() && readAhead_.back()->pts > target) readAhead_.pop_back();
    return true;
}

// Positions the reader for `target`: on from where it is, or from a seek when it is past
// the moment or a key frame between makes decoding on the longer way.
void PictureFinder::goTo(int64_t target) {
    target_ = target;
    // The reader can go on from where it is when the picture it holds is not later than
    // the moment (or is the track's first, which a moment before every picture gets).
    const bool behind = started_ && held_ && (heldTime_ <= target || heldIsFirst_);
    if (!behind) {
        seekTo(target);
    } else {
        const bool settled = ahead_ ? aheadTime_ > target : ended_;
        if (!settled && worthSeeking(target)) seekTo(target);
    }
}

// Decodes on until the picture after the one shown at `target` is out, or the track ends.
void PictureFinder::advance(int64_t target) {
    for (;;) {
        if (!ahead_) {
            if (ended_) return;
            ahead_ = receive();
            if (!ahead_) {
                ended_ = true;
                if (demuxError_) throw PlatformError(*demuxError_);
                return;
            }
            aheadTime_ = frameTime(*ahead_);
        }
        // The first picture after a seek is taken whatever its time: it is the track's
        // first (a moment before every picture), or a key frame at or before the moment.
        if (aheadTime_ > target && held_) return;
        heldIsFirst_ = !held_ && atStart_;
        held_ = std::move(ahead_);
        heldTime_ = aheadTime_;
    }
}

SampleRef PictureFinder::deliver() {
    if (!held_) return nullptr;
    Frame copy = allocateFrame();
    if (!copy) raise("cannot allocate a picture", AVERROR(ENOMEM));
    const int referenced = av_frame_ref(copy.get(), held_.get());
    if (referenced < 0) raise("cannot keep a picture", referenced);
    return output_->convert(*copy, timeBase_);
}

bool PictureFinder::worthSeeking(int64_t target) const {
    if (indexReaches(target)) return keyFrameBetween(readTime_, target);
    return target - (ahead_ ? aheadTime_ : heldTime_) > farAhead();
}

// Whether the track's index says that a key frame lies after `from` and at or before
// `to`; without an index that reaches `to`, whether `to` is far enough ahead of `from`
// that a seek is taken to be cheaper than decoding on.
bool PictureFinder::keyFrameBetween(int64_t from, int64_t to) const {
    if (!indexReaches(to)) return to - from > farAhead();
    AVStream* stream = demuxer_->streams[streamIndex_];
    // Indexes list key frames by decoding time, which is never later than the
    // presentation time: this finds every key frame that could be shown by then.
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(stream, to, AVSEEK_FLAG_BACKWARD);
    return key != nullptr && key->timestamp > from;
}

bool PictureFinder::indexReaches(int64_t time) const {
    AVStream* stream = demuxer_->streams[streamIndex_];
    const int entries = avformat_index_get_entries_count(stream);
    return entries > 0 && avformat_index_get_entry(stream, entries - 1)->timestamp >= time;
}

int64_t PictureFinder::farAhead() const { return av_rescale_q(farAheadSeconds, AVRational{1, 1}, timeBase_); }

// Positions the demuxer on the last key frame of the track shown at or before `target`,
// with its packet pending for a flushed decoder, as the whole-track reader starts a
// range: indexes find key frames by their decoding time, so a key frame found that way
// may still be shown after `target`, and the search goes on from just before it. When
// none is found, reading starts over at the beginning of the file.
void PictureFinder::seekTo(int64_t target) {
    avcodec_flush_buffers(decoder_.get());
    av_packet_unref(packet_.get());
    packetPending_ = false;
    held_.reset();
    ahead_.reset();
    draining_ = false;
    readAhead_.clear();
    stopsShort_ = false;
    ended_ = false;
    demuxError_.reset();
    started_ = true;
    atStart_ = false;
    sentSize_ = 0;
    constexpr int attempts = 4;
    const bool byBytes = !(demuxer_->iformat->flags & AVFMT_NO_BYTE_SEEK);
    int64_t point = target;
    int64_t back = av_rescale_q(1, AVRational{1, 1}, timeBase_);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (avformat_seek_file(demuxer_.get(), streamIndex_, INT64_MIN, point, point, 0) < 0) break;
        if (!readPacket()) break;
        const int64_t shown = packet_->pts;
        const int64_t decoded = packet_->dts == AV_NOPTS_VALUE ? shown : packet_->dts;
        const bool key = packet_->flags & AV_PKT_FLAG_KEY;
        if (key && shown != AV_NOPTS_VALUE && shown <= point) return;
        if (!key && byBytes && decoded != AV_NOPTS_VALUE && decoded <= target) {
            // An index lands on key frames; a search by times (MPEG-TS) on any packet,
            // and the key frame is found by reading on to the moment, or else from
            // further back.
            if (findKeyFrameUpTo(target)) return;
            point = std::min(shown, decoded) - back;
            back *= 2;
            continue;
        }
        av_packet_unref(packet_.get());
        packetPending_ = false;
        if (shown == AV_NOPTS_VALUE || decoded > point) break;
        point = std::min(shown, decoded) - 1;
    }
    startOver();
}

// Reads on from the pending packet to the last key frame shown at or before `target`
// (demuxing only) and goes back to it by its byte position, leaving it pending.
bool PictureFinder::findKeyFrameUpTo(int64_t target) {
    int64_t keyPosition = -1;
    int64_t keyTime = 0;
    while (packetPending_) {
        const int64_t decoded = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
        if (decoded != AV_NOPTS_VALUE && decoded > target) break;
        if ((packet_->flags & AV_PKT_FLAG_KEY) && packet_->pts != AV_NOPTS_VALUE && packet_->pts <= target &&
            packet_->pos >= 0) {
            keyPosition = packet_->pos;
            keyTime = packet_->pts;
        }
        av_packet_unref(packet_.get());
        packetPending_ = false;
        readPacket();
    }
    av_packet_unref(packet_.get());
    packetPending_ = false;
    demuxError_.reset();
    if (keyPosition < 0 || av_seek_frame(demuxer_.get(), -1, keyPosition, AVSEEK_FLAG_BYTE) < 0) return false;
    // The key frame is among the first packets read from its position.
    constexpr int searched = 64;
    for (int read = 0; read < searched && readPacket(); ++read) {
        if (packet_->pts == keyTime && (packet_->flags & AV_PKT_FLAG_KEY)) return true;
        av_packet_unref(packet_.get());
        packetPending_ = false;
    }
    av_packet_unref(packet_.get());
    packetPending_ = false;
    demuxError_.reset();
    return false;
}

void PictureFinder::startOver() {
    av_packet_unref(packet_.get());
    packetPending_ = false;
    demuxer_ = movie_->reopen();
    prepareDemuxer();
    readTime_ = INT64_MIN;
    atStart_ = true;
}

// Takes the next packet of the track into `packet_` (pending): the first one read ahead,
// else one from the file unless the reader stops short; false at the end of the file or
// a read failure, which is kept for after the decoder's last pictures.
bool PictureFinder::readPacket() {
    if (!readAhead_.empty()) {
        av_packet_move_ref(packet_.get(), readAhead_.front().get());
        readAhead_.pop_front();
    } else if (stopsShort_ || !demux(*packet_)) {
        return false;
    }
    packetPending_ = true;
    readTime_ = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
    return true;
}

// Reads the track's next packet from the file; false at the end of the file or a read
// failure, which is kept.
bool PictureFinder::demux(AVPacket& packet) {
    for (;;) {
        clearLoggedError();
        const int read = av_read_frame(demuxer_.get(), &packet);
        if (read < 0) {
            if (std::string failure = readFailureText(read); !failure.empty()) demuxError_ = std::move(failure);
            return false;
        }
        if (packet.stream_index == streamIndex_) return true;
        av_packet_unref(&packet);
    }
}

Frame PictureFinder::receive() {
    Frame frame = allocateFrame();
    if (!frame) raise("cannot allocate a picture", AVERROR(ENOMEM));
    for (;;) {
        const int received = avcodec_receive_frame(decoder_.get(), frame.get());
        if (received == 0) {
            forgetUnknownColorCodes(*frame);
            frame->pkt_duration = durations_.find(frame->pts, frame->pkt_duration);
            return frame;
        }
        if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && draining_)) return nullptr;
        if (received == AVERROR(EAGAIN))
            feed();
        else if (!rejectsPacket(received))
            throw PlatformError(errorText(received));
    }
}

// Sends packets until the decoder takes one, or the flush at the end of the file.
void PictureFinder::feed() {
    for (;;) {
        if (!packetPending_ && !readPacket()) {
            draining_ = true;
            const int flushed = avcodec_send_packet(decoder_.get(), nullptr);
            if (flushed < 0 && flushed != AVERROR_EOF && !rejectsPacket(flushed))
                throw PlatformError(errorText(flushed));
            return;
        }
        const bool skip = skippable(*packet_);
        decoder_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const int64_t pts = packet_->pts;
        const int64_t duration = packet_->duration;
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        if (sent == AVERROR(EAGAIN)) return;
        av_packet_unref(packet_.get());
        packetPending_ = false;
        durations_.remember(pts, duration);
        if (!skip) rememberSent(pts);
        if (sent == 0) return;
        if (!rejectsPacket(sent)) throw PlatformError(errorText(sent));
    }
}

// A picture that is not a key frame and that some picture already on its way to the
// decoder follows while still being shown by the moment cannot be the picture asked
// for; whether the decoder may drop it (no other picture refers to it) is the codec's
// to say.
bool PictureFinder::skippable(const AVPacket& packet) const {
    if ((packet.flags & AV_PKT_FLAG_KEY) || packet.pts == AV_NOPTS_VALUE || packet.pts >= target_) return false;
    for (size_t i = 0; i < sentSize_; ++i)
        if (sent_[i] > packet.pts && sent_[i] <= target_) return true;
    return false;
}

void PictureFinder::rememberSent(int64_t pts) {
    if (pts == AV_NOPTS_VALUE) return;
    sent_[sentNext_] = pts;
    sentNext_ = (sentNext_ + 1) % sentCapacity;
    sentSize_ = std::min(sentSize_ + 1, sentCapacity);
}

std::optional<Time> PictureFinder::pictureEnd() {
    seekTo(INT64_MAX);
    // The next moment starts from a seek of its own.
    started_ = false;
    std::optional<int64_t> end;
    if (!packetPending_) readPacket();
    while (packetPending_) {
        if (packet_->pts != AV_NOPTS_VALUE) {
            const int64_t over = packet_->pts + std::max<int64_t>(packet_->duration, 1);
            end = end ? std::max(*end, over) : over;
        }
        av_packet_unref(packet_.get());
        packetPending_ = false;
        readPacket();
    }
    demuxError_.reset();
    if (!end) return std::nullopt;
    return streamTime(*end, timeBase_);
}

// Seeks to the key frame and decodes its packet alone: the decoder is flushed after it,
// so the next moment starts from a clean decoder whatever it asks for.
SampleRef PictureFinder::keyFrameAt(int64_t target) {
    target_ = INT64_MIN;
    Frame previous = std::move(held_);
    seekTo(target);
    if (!packetPending_) readPacket();
    while (packetPending_ && !(packet_->flags & AV_PKT_FLAG_KEY)) {
        av_packet_unref(packet_.get());
        packetPending_ = false;
        readPacket();
    }
    started_ = false;
    if (!packetPending_) {
        if (demuxError_) throw PlatformError(*demuxError_);
        return nullptr;
    }
    const int64_t shown = packet_->pts;
    if (keyTime_ && shown == *keyTime_ && previous) {
        av_packet_unref(packet_.get());
        packetPending_ = false;
        held_ = std::move(previous);
        return deliver();
    }
    keyTime_.reset();
    decoder_->skip_frame = AVDISCARD_DEFAULT;
    const int64_t duration = packet_->duration;
    int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    packetPending_ = false;
    durations_.remember(shown, duration);
    if (sent < 0 && !rejectsPacket(sent)) throw PlatformError(errorText(sent));
    sent = avcodec_send_packet(decoder_.get(), nullptr);
    if (sent < 0 && sent != AVERROR_EOF && !rejectsPacket(sent)) throw PlatformError(errorText(sent));
    draining_ = true;
    Frame picture = receive();
    // The decoder's other pictures (none, for a key frame) are dropped with the flush.
    avcodec_flush_buffers(decoder_.get());
    draining_ = false;
    if (!picture) return nullptr;
    held_ = std::move(picture);
    heldTime_ = frameTime(*held_);
    keyTime_ = shown;
    return deliver();
}

}  // namespace tavrino::media::ffmpeg
