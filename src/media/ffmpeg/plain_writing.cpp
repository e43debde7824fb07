/*
 * Passes packets and trailer straight to libavformat, on a context it only refers to and which
 * must outlive it.
 */
#include "media/ffmpeg/plain_writing.h"

namespace tavrino::media::ffmpeg {

void PlainWriting::prepareHeader(Dictionary& options, const HeaderRequest& request) {
    setHeaderOptions(options, request.ordinaryFlags(), request.videoTimescale);
}

int PlainWriting::write(AVPacket& packet, int /*videoStream*/) { return av_interleaved_write_frame(&context_, &packet); }

int PlainWriting::finish() {
    const int written = av_write_trailer(&context_);
    // The file is closed even when the trailer failed, whose error then takes precedence.
    const int closed = avio_closep(&context_.pb);
    return written < 0 ? written : closed;
}

void PlainWriting::close() { avio_closep(&context_.pb); }

}  // namespace tavrino::media::ffmpeg
