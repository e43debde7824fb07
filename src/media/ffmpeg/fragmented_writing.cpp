#include "media/ffmpeg/fragmented_writing.h"

#include <cerrno>
#include <cstdio>

#include "base/file_syncer.h"

namespace tavrino::media::ffmpeg {

void FragmentedWriting::prepareHeader(Dictionary& options, const HeaderRequest& request) {
    setHeaderOptions(finishedOptions_, request.ordinaryFlags(), request.videoTimescale);
    // The header once the first fragment is complete (its tracks' start times known),
    // then fragments that each carry their own index and their times from the start of
    // the movie: a reader needs nothing written later. They are cut here, not by the
    // muxer, where the pictures allow it.
    setHeaderOptions(options, request.flags + "+delay_moov+default_base_moof+frag_custom", request.videoTimescale);
}

int FragmentedWriting::write(AVPacket& packet, int videoStream) {
    const int stream = packet.stream_index;
    written_.resize(context_.nb_streams);
    return stream == videoStream ? writePicture(packet, stream) : writeBeside(packet, stream);
}

int FragmentedWriting::writeBeside(AVPacket& packet, int stream) {
    if (const int cut = cutBeside(packet, stream); cut < 0) {
        av_packet_unref(&packet);
        return cut;
    }
    // Noted once the muxer has taken it: a packet it refuses is not in the movie.
    const int64_t dts = packet.dts, pts = packet.pts, duration = packet.duration;
    const int flags = packet.flags;
    const bool cue = context_.streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
    const int status = writeFragmentPacket(packet);
    if (status >= 0) written_[stream].add(dts, pts, duration, flags, cue);
    return status;
}

int FragmentedWriting::writePicture(AVPacket& picture, int stream) {
    written_[stream].add(picture);
    // A picture waits for the next one, whose time gives its length: a fragment's last
    // sample ends where the next fragment starts, however uneven the frame steps.
    if (heldPicture_) {
        int64_t step = 0;
        if (picture.dts != AV_NOPTS_VALUE && heldPicture_->dts != AV_NOPTS_VALUE &&
            !__builtin_sub_overflow(picture.dts, heldPicture_->dts, &step) && step > 0)
            heldPicture_->duration = step;
        if (const int status = writeFragmentPacket(*heldPicture_); status < 0) {
            av_packet_unref(&picture);
            return status;
        }
    }
    if (const int cut = cutBefore(picture, stream); cut < 0) {
        av_packet_unref(&picture);
        return cut;
    }
    if (!heldPicture_) heldPicture_ = allocatePacket();
    if (!heldPicture_) {
        av_packet_unref(&picture);
        return AVERROR(ENOMEM);
    }
    av_packet_move_ref(heldPicture_.get(), &picture);
    return 0;
}

// Within a fragment each track's samples lie together whatever their order, so the
// packets go straight in, without waiting to be interleaved.
int FragmentedWriting::writeFragmentPacket(AVPacket& packet) {
    const int status = tail_.settle(av_write_frame(&context_, &packet));
    av_packet_unref(&packet);
    return status;
}

// A fragment ends before a picture once it holds `fragmentMicroseconds_` of video, but
// only before one shown later than every picture already written: with pictures
// reordered, a cut before one shown earlier would leave a hole in the last second that
// only the next fragment fills.
int FragmentedWriting::cutBefore(const AVPacket& picture, int stream) {
    const int64_t shown = picture.pts != AV_NOPTS_VALUE ? picture.pts : picture.dts;
    const bool clean = shown != AV_NOPTS_VALUE && (latestShown_ == AV_NOPTS_VALUE || shown > latestShown_);
    if (clean) latestShown_ = shown;
    if (picture.dts == AV_NOPTS_VALUE) return 0;
    const int64_t time = av_rescale_q(picture.dts, context_.streams[stream]->time_base, AV_TIME_BASE_Q);
    if (fragmentStart_ == AV_NOPTS_VALUE) fragmentStart_ = time;
    int64_t filled = 0;
    if (!clean || __builtin_sub_overflow(time, fragmentStart_, &filled) || filled < fragmentMicroseconds_) return 0;
    return cutFragment(time);
}

// Sound (or another track) that goes on after the pictures have ended is cut too, at a
// few times the usual length: while pictures come, they cut first.
int FragmentedWriting::cutBeside(const AVPacket& packet, int stream) {
    if (packet.dts == AV_NOPTS_VALUE || fragmentStart_ == AV_NOPTS_VALUE) return 0;
    const int64_t time = av_rescale_q(packet.dts, context_.streams[stream]->time_base, AV_TIME_BASE_Q);
    int64_t filled = 0;
    if (__builtin_sub_overflow(time, fragmentStart_, &filled) || filled / 4 < fragmentMicroseconds_) return 0;
    return cutFragment(time);
}

int FragmentedWriting::cutFragment(int64_t time) {
    fragmentStart_ = time;
    // The first flush writes only the header, which waited for it.
    const int flushes = headerFlushed_ ? 1 : 2;
    headerFlushed_ = true;
    for (int flush = 0; flush < flushes; ++flush) {
        if (const int status = tail_.settle(av_write_frame(&context_, nullptr)); status < 0) return status;
        if (flushes == 2 && flush == 0) tail_.markHeaderEnd();
    }
    return 0;
}

int FragmentedWriting::finish() {
    const int written = heldPicture_ && heldPicture_->data && !tail_.failed() ? writeFragmentPacket(*heldPicture_) : 0;
    if (const int closed = tail_.finish(written); closed < 0) return closed;
    return replaceWithJoined();
}

// The fragmented movie stays whole under its name until the ordinary one replaces it in
// a single step.
int FragmentedWriting::replaceWithJoined() {
    if (const int joined = FragmentJoiner(context_, finishedOptions_.get(), written_).join(path_, finishedPath_); joined < 0)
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

}  // namespace tavrino::media::ffmpeg
