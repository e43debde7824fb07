#include "media/ffmpeg/muxer.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>

extern "C" {
#include <libavutil/display.h>
}

#include "media/containers.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/fragment_joiner.h"
#include "media/ffmpeg/picture_metadata.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

constexpr const char* fileOnly = "file";

int32_t fixed16(double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); }

// The track matrix [a b u; c d v; tx ty w] with a, b, c, d, tx, ty in 16.16 and w in
// 2.30, the layout the container stores and the reading side reads back.
void fillDisplayMatrix(int32_t* matrix, const AffineTransform& transform) {
    matrix[0] = fixed16(transform.a);
    matrix[1] = fixed16(transform.b);
    matrix[2] = 0;
    matrix[3] = fixed16(transform.c);
    matrix[4] = fixed16(transform.d);
    matrix[5] = 0;
    matrix[6] = fixed16(transform.tx);
    matrix[7] = fixed16(transform.ty);
    matrix[8] = 1 << 30;
}

void setHeaderOptions(Dictionary& options, const std::string& flags, int videoTimescale) {
    if (!flags.empty()) options.set("movflags", flags.c_str());
    // The track keeps the timescale it was given (by default the stream's own), so
    // frame times land in the file as the same ticks they came with.
    if (videoTimescale > 0) options.set("video_track_timescale", std::to_string(videoTimescale).c_str());
}

}  // namespace

Muxer::Muxer(const std::string& path, FileType type) : path_(path), url_(std::string(fileOnly) + ":" + path) {
    AVFormatContext* context = nullptr;
    const std::string format(media::container(type).muxer);
    if (const int status = avformat_alloc_output_context2(&context, nullptr, format.c_str(), nullptr); status < 0 || !context)
        raise(std::string("cannot write ") + format + " files", status < 0 ? status : AVERROR_MUXER_NOT_FOUND);
    context_.reset(context);
    // Reopening for the index-first rewrite goes through the context's own I/O, which
    // honours this list.
    context_->protocol_whitelist = av_strdup(fileOnly);
    context_->url = av_strdup(url_.c_str());
    if (!context_->protocol_whitelist || !context_->url) throw PlatformError("cannot allocate the muxer");
}

int Muxer::open() {
    Dictionary options;
    options.set("protocol_whitelist", fileOnly);
    const int status = avio_open2(&context_->pb, url_.c_str(), AVIO_FLAG_WRITE, nullptr, options.slot());
    if (status >= 0 && keptWhole()) syncer_ = std::make_unique<FileSyncer>(path_);
    return status;
}

int Muxer::addStream(const AVCodecContext& encoder, const AffineTransform& transform, const HdrMetadata& hdr) {
    AVStream* stream = avformat_new_stream(context_.get(), nullptr);
    if (!stream) return AVERROR(ENOMEM);
    if (const int status = avcodec_parameters_from_context(stream->codecpar, &encoder); status < 0) return status;
    stream->time_base = encoder.time_base;
    if (encoder.codec_type == AVMEDIA_TYPE_VIDEO) {
        videoTimescale_ = encoder.time_base.den;
        videoStream_ = stream->index;
        // The track header's display width follows the stream's shape.
        stream->sample_aspect_ratio = encoder.sample_aspect_ratio;
        if (const int status = addHdrSideData(*stream, hdr); status < 0) return status;
        // QuickTime players want the parameter sets out of band ("hvc1"); Matroska has no tags.
        if (encoder.codec_id == AV_CODEC_ID_HEVC && !isMatroska()) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        if (!transform.isIdentity()) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            if (!matrix) return AVERROR(ENOMEM);
            fillDisplayMatrix(matrix, transform);
        }
    }
    return stream->index;
}

int Muxer::writeHeader() {
    headerWanted_ = true;
    return videoStream_ < 0 ? writeHeaderNow() : 0;
}

int Muxer::writeHeaderNow() {
    headerWanted_ = false;
    Dictionary options;
    const std::string ordinaryFlags = (indexFirst_ ? "+faststart" : "") + flags_;
    if (fragmented()) {
        setHeaderOptions(finishedOptions_, ordinaryFlags, videoTimescale_);
        // The header once the first fragment is complete (its tracks' start times known),
        // then fragments that each carry their own index and their times from the start
        // of the movie: a reader needs nothing written later. They are cut here, not by
        // the muxer, where the pictures allow it.
        setHeaderOptions(options, flags_ + "+delay_moov+default_base_moof+frag_custom", videoTimescale_);
    } else {
        setHeaderOptions(options, ordinaryFlags, videoTimescale_);
    }
    if (clusterMilliseconds_ > 0) {
        options.set("cluster_time_limit", std::to_string(clusterMilliseconds_).c_str());
        context_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        // The interleaving queue waits for a packet of every track; a track that has
        // ended or is quiet (sound shorter than the pictures, a source's lone early cue)
        // would hold the others for ten seconds. The queue only puts in order what has
        // come: nothing waits for a track that may not speak again.
        context_->max_interleave_delta = 1;
    }
    const int status = settle(avformat_write_header(context_.get(), options.slot()));
    if (status < 0) {
        headerError_ = status;
        return status;
    }
    headerWritten_ = true;
    // Matroska's muxer builds each cluster aside and writes it whole when the next
    // begins, so what reached the file so far ends with the header or a whole cluster.
    if (clustered()) headerSize_ = completeSize_;
    // A held packet the muxer refuses (a damaged source's) is dropped, as it would have
    // been had it come after the header; a file that takes no more fails the write.
    for (Waiting& waiting : waiting_) {
        const int written = writeNow(*waiting.packet, waiting.timeBase, waiting.stream);
        if (written < 0 && !refusesThePacket(written)) return written;
    }
    waiting_.clear();
    return 0;
}

int Muxer::write(AVPacket& packet, AVRational timeBase, int stream) {
    if (headerError_ < 0) {
        av_packet_unref(&packet);
        return headerError_;
    }
    if (headerWanted_) {
        if (stream != videoStream_) {
            Packet held(av_packet_alloc());
            if (!held) return AVERROR(ENOMEM);
            av_packet_move_ref(held.get(), &packet);
            waiting_.push_back({std::move(held), timeBase, stream});
            return 0;
        }
        if (const int status = writeHeaderNow(); status < 0) return status;
    }
    return writeNow(packet, timeBase, stream);
}

bool Muxer::isMatroska() const {
    const std::string_view name = context_->oformat->name;
    return name == "matroska" || name == "webm";
}

int Muxer::writeNow(AVPacket& packet, AVRational timeBase, int stream) {
    packet.stream_index = stream;
    const AVStream& target = *context_->streams[stream];
    av_packet_rescale_ts(&packet, timeBase, target.time_base);
    if (clustered()) return settle(av_interleaved_write_frame(context_.get(), &packet));
    if (!fragmented()) return av_interleaved_write_frame(context_.get(), &packet);
    written_.resize(context_->nb_streams);
    if (stream != videoStream_) {
        if (const int cut = cutBeside(packet, stream); cut < 0) {
            av_packet_unref(&packet);
            return cut;
        }
        // Noted once the muxer has taken it: a packet it refuses is not in the movie.
        const int64_t dts = packet.dts, pts = packet.pts, duration = packet.duration;
        const int flags = packet.flags;
        const bool cue = context_->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        const int status = writeFragmentPacket(packet);
        if (status >= 0) written_[stream].add(dts, pts, duration, flags, cue);
        return status;
    }
    written_[stream].add(packet);
    // A picture waits for the next one, whose time gives its length: a fragment's last
    // sample ends where the next fragment starts, however uneven the frame steps.
    if (heldPicture_) {
        int64_t step = 0;
        if (packet.dts != AV_NOPTS_VALUE && heldPicture_->dts != AV_NOPTS_VALUE &&
            !__builtin_sub_overflow(packet.dts, heldPicture_->dts, &step) && step > 0)
            heldPicture_->duration = step;
        if (const int status = writeFragmentPacket(*heldPicture_); status < 0) {
            av_packet_unref(&packet);
            return status;
        }
    }
    if (const int cut = cutBefore(packet); cut < 0) {
        av_packet_unref(&packet);
        return cut;
    }
    if (!heldPicture_) heldPicture_ = allocatePacket();
    if (!heldPicture_) {
        av_packet_unref(&packet);
        return AVERROR(ENOMEM);
    }
    av_packet_move_ref(heldPicture_.get(), &packet);
    return 0;
}

// Within a fragment each track's samples lie together whatever their order, so the
// packets go straight in, without waiting to be interleaved.
int Muxer::writeFragmentPacket(AVPacket& packet) {
    const int status = settle(av_write_frame(context_.get(), &packet));
    av_packet_unref(&packet);
    return status;
}

// A fragment ends before a picture once it holds `fragmentMicroseconds_` of video, but
// only before one shown later than every picture already written: with pictures
// reordered, a cut before one shown earlier would leave a hole in the last second that
// only the next fragment fills.
int Muxer::cutBefore(const AVPacket& picture) {
    const int64_t shown = picture.pts != AV_NOPTS_VALUE ? picture.pts : picture.dts;
    const bool clean = shown != AV_NOPTS_VALUE && (latestShown_ == AV_NOPTS_VALUE || shown > latestShown_);
    if (clean) latestShown_ = shown;
    if (picture.dts == AV_NOPTS_VALUE) return 0;
    const int64_t time = av_rescale_q(picture.dts, context_->streams[videoStream_]->time_base, AV_TIME_BASE_Q);
    if (fragmentStart_ == AV_NOPTS_VALUE) fragmentStart_ = time;
    int64_t filled = 0;
    if (!clean || __builtin_sub_overflow(time, fragmentStart_, &filled) || filled < fragmentMicroseconds_) return 0;
    return cutFragment(time);
}

// Sound (or another track) that goes on after the pictures have ended is cut too, at a
// few times the usual length: while pictures come, they cut first.
int Muxer::cutBeside(const AVPacket& packet, int stream) {
    if (packet.dts == AV_NOPTS_VALUE || fragmentStart_ == AV_NOPTS_VALUE) return 0;
    const int64_t time = av_rescale_q(packet.dts, context_->streams[stream]->time_base, AV_TIME_BASE_Q);
    int64_t filled = 0;
    if (__builtin_sub_overflow(time, fragmentStart_, &filled) || filled / 4 < fragmentMicroseconds_) return 0;
    return cutFragment(time);
}

int Muxer::cutFragment(int64_t time) {
    fragmentStart_ = time;
    // The first flush writes only the header, which waited for it.
    const int flushes = headerFlushed_ ? 1 : 2;
    headerFlushed_ = true;
    for (int flush = 0; flush < flushes; ++flush) {
        if (const int status = settle(av_write_frame(context_.get(), nullptr)); status < 0) return status;
        if (flushes == 2 && flush == 0) headerSize_ = completeSize_;
    }
    return 0;
}

// The muxer hands a fragment to the file in one go once it is complete; pushed on to
// the system at once, the file ends with a whole fragment whenever no write is under way.
int Muxer::settle(int status) {
    if (!keptWhole() || !context_->pb) return status;
    if (!writeFailed_) avio_flush(context_->pb);
    if (context_->pb->error < 0) {
        writeFailed_ = true;
        return status < 0 ? status : context_->pb->error;
    }
    if (status >= 0) {
        const int64_t size = avio_tell(context_->pb);
        // A power cut then costs no more than a kill would.
        if (size > completeSize_ && syncer_) syncer_->request();
        completeSize_ = size;
    }
    return status;
}

int Muxer::finish() {
    // A movie whose video never produced a packet still gets its header and what waited.
    if (const int header = headerWanted_ ? writeHeaderNow() : headerError_; header < 0) {
        close();
        return header;
    }
    if (fragmented()) return finishFragmented();
    if (clustered() && headerWritten_) {
        // After a failed write (a full disk) the muxer's own state is not to be trusted
        // with the cues; the clusters written whole are the movie.
        const int written = writeFailed_ ? context_->pb->error : settle(av_write_trailer(context_.get()));
        if (written < 0 || writeFailed_) {
            close();
            return written < 0 ? written : AVERROR(EIO);
        }
        const int closed = avio_closep(&context_->pb);
        if (closed < 0) cutToCompleteFragments();
        return closed;
    }
    const int written = headerWritten_ ? av_write_trailer(context_.get()) : 0;
    const int closed = avio_closep(&context_->pb);
    return written < 0 ? written : closed;
}

int Muxer::finishFragmented() {
    if (!headerWritten_) {
        close();
        return 0;
    }
    int written = heldPicture_ && heldPicture_->data && !writeFailed_ ? writeFragmentPacket(*heldPicture_) : 0;
    // After a failed write the muxer's own state is not to be trusted with a trailer.
    if (written >= 0) written = writeFailed_ ? context_->pb->error : settle(av_write_trailer(context_.get()));
    if (written < 0 || writeFailed_) {
        close();
        return written < 0 ? written : AVERROR(EIO);
    }
    if (const int closed = avio_closep(&context_->pb); closed < 0) {
        cutToCompleteFragments();
        return closed;
    }
    // The fragmented movie stays whole under its name until the ordinary one replaces it
    // in a single step.
    if (const int joined = FragmentJoiner(*context_, finishedOptions_.get(), written_).join(path_, finishedPath_); joined < 0)
        return joined;
    // On the disk before it takes the fragmented movie's name: a power cut just after
    // the rename would otherwise leave the name on a file whose data never got there.
    if (!FileSyncer(finishedPath_).syncNow()) {
        const int error = AVERROR(errno);
        static_cast<void>(std::remove(finishedPath_.c_str()));
        return error;
    }
    if (std::rename(finishedPath_.c_str(), path_.c_str()) != 0) {
        const int error = AVERROR(errno);
        static_cast<void>(std::remove(finishedPath_.c_str()));
        return error;
    }
    // The rename itself is an entry of the folder, which reaches the disk on its own
    // schedule; a folder the system cannot sync costs the promise, not the movie.
    static_cast<void>(syncFolderOf(path_));
    return 0;
}

void Muxer::close() {
    avio_closep(&context_->pb);
    // A header that failed half-way is no movie either: nothing whole is kept.
    if (keptWhole()) cutToCompleteFragments();
}

// A fragment cut off by a failed write (a full disk) would make readers stumble at the
// end; without it, the file plays up to the fragment before.
// A header without a fragment holds no picture, and is cut away too: the file is left
// empty rather than a movie without frames. Matroska's clusters are kept the same way.
void Muxer::cutToCompleteFragments() {
    const int64_t size = completeSize_ > headerSize_ ? completeSize_ : 0;
    static_cast<void>(::truncate(path_.c_str(), static_cast<off_t>(size)));
}

}  // namespace tavrino::media::ffmpeg
