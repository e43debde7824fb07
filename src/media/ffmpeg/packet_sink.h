#pragma once

#include <functional>
#include <string>

#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/handles.h"

namespace tavrino::media::ffmpeg {

/// Receives each packet an encoder finishes; it may take the packet's reference.
using PacketSink = std::function<void(AVPacket&)>;

/// Hands every packet `encoder` has ready to `sink`, through the reusable `packet`.
/// Raises PlatformError with `failure` as its context when the encoder fails.
inline void drainPackets(AVCodecContext& encoder, AVPacket& packet, const PacketSink& sink,
                         const std::string& failure) {
    for (;;) {
        const int status = avcodec_receive_packet(&encoder, &packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) raise(failure, status);
        sink(packet);
        av_packet_unref(&packet);
    }
}

}  // namespace tavrino::media::ffmpeg
