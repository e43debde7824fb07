#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "media/ffmpeg/frame_converter.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/packet_sink.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// The encoder's quality value for a quality in 0...1 (values outside are clamped; NaN
/// counts as 1), as the codec's row maps it (media/video_codecs.h): for H.264
/// 51 - 46 * quality, for HEVC 51 - 40 * quality, and so on.
double constantRateFactor(VideoCodecType codec, double quality);

/// The encoder of a codec-table row for the writer's video track.
///
/// Layout: the frames go in as they are when the encoder takes them, else converted
/// with swscale to the row's nearest layout (encoder_formats.h): so H.264 is always
/// 8-bit 4:2:0 (what players everywhere decode), HEVC keeps the frames' depth and
/// subsampling, and is 10-bit whenever Main 10 is asked for. RGB made into YUV uses the
/// frames' matrix, or the one their primaries suggest, and is tagged with it.
class VideoEncoder {
public:
    /// Whether the settings can be encoded: the encoder is built in, the size is within
    /// the encoder's limits (and even where the row says so: 4:2:0 cannot carry an odd
    /// size), the profile belongs to the codec, and the colours can be signalled.
    static bool supports(const VideoSettings& settings);

    /// Opens the encoder for pictures in the pixel format `sourceFormat` (a pool code)
    /// with timestamps in ticks of 1/`timescale`. Raises PlatformError on failure.
    VideoEncoder(const VideoSettings& settings, uint32_t sourceFormat, int32_t timescale);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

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
    ConversionColors conversion_;
    bool pictureSent_ = false;
};

}  // namespace tavrino::media::ffmpeg
