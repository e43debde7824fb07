#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "media/asset_writer.h"
#include "media/ffmpeg/ffmpeg_frame_converter.h"
#include "media/ffmpeg/ffmpeg_handles.h"

namespace tavrino::media::ffmpeg {

/// Receives each packet an encoder finishes; it may take the packet's reference.
using PacketSink = std::function<void(AVPacket&)>;

/// An H.264 (libx264) or HEVC (libx265) encoder for the writer's video track.
///
/// Bit depth: H.264 is always 8-bit (what players everywhere decode); HEVC is 10-bit
/// for P010 sources and whenever Main 10 is asked for, 8-bit otherwise. NV12 goes to
/// x264 as it is; every other pairing is repacked with swscale first.
class VideoEncoder {
public:
    /// Whether the settings can be encoded: the encoder is built in, the size is even
    /// (4:2:0 cannot carry an odd size, and neither bitstream can crop by one pixel)
    /// and within the encoder's limits, the profile belongs to the codec, and the
    /// colours can be signalled.
    static bool supports(const VideoSettings& settings);

    /// Opens the encoder for pictures in the pixel format `sourceFormat` (a pool code)
    /// with timestamps in ticks of 1/`timescale`. Raises PlatformError on failure.
    VideoEncoder(const VideoSettings& settings, uint32_t sourceFormat, int32_t timescale);

    const AVCodecContext& context() const { return *context_; }
    /// Encodes one picture with presentation time `pts` (ticks); the picture's own pts
    /// field is overwritten. Hands finished packets to `sink`. Raises PlatformError.
    void encode(AVFrame& picture, int64_t pts, const PacketSink& sink);
    /// Drains the encoder at the end of the track. Raises PlatformError.
    void flush(const PacketSink& sink);

private:
    void drain(const PacketSink& sink);

    CodecContext context_;
    Packet packet_;
    std::optional<FrameConverter> converter_;
};

}  // namespace tavrino::media::ffmpeg
