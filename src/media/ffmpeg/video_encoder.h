#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "media/ffmpeg/frame_converter.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/packet_sink.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// The constant-rate factor for a quality in 0...1 (values outside are clamped; NaN
/// counts as 1). One straight line per codec, falling as quality rises:
///   H.264 (x264): crf = 51 - 46 * quality   (0.7 -> 18.8, 1 -> 5, 0 -> 51)
///   HEVC  (x265): crf = 51 - 40 * quality   (0.7 -> 23.0, 1 -> 11, 0 -> 51)
/// x265 reaches the same visual quality at a CRF a few steps higher than x264, hence
/// the flatter line; the default 0.7 is visually transparent for both.
double constantRateFactor(VideoCodecType codec, double quality);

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
    CodecContext context_;
    Packet packet_;
    std::optional<FrameConverter> converter_;
};

}  // namespace tavrino::media::ffmpeg
