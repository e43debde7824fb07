#include "media/ffmpeg/clustered_writing.h"

namespace tavrino::media::ffmpeg {

void ClusteredWriting::prepareHeader(Dictionary& options, const HeaderRequest& request) {
    setHeaderOptions(options, request.ordinaryFlags(), request.videoTimescale);
    options.set("cluster_time_limit", std::to_string(clusterMilliseconds_).c_str());
    context_.flags |= AVFMT_FLAG_FLUSH_PACKETS;
    // The interleaving queue waits for a packet of every track; a track that has ended
    // or is quiet (sound shorter than the pictures, a source's lone early cue) would hold
    // the others for ten seconds. The queue only puts in order what has come: nothing
    // waits for a track that may not speak again.
    context_.max_interleave_delta = 1;
}

int ClusteredWriting::headerWritten(int status) {
    const int settled = tail_.settle(status);
    // Matroska's muxer builds each cluster aside and writes it whole when the next
    // begins, so what reached the file so far ends with the header or a whole cluster.
    if (settled >= 0) tail_.markHeaderEnd();
    return settled;
}

int ClusteredWriting::write(AVPacket& packet, int /*videoStream*/) {
    return tail_.settle(av_interleaved_write_frame(&context_, &packet));
}

}  // namespace tavrino::media::ffmpeg
