/*
 * Translates FFmpeg's stream fields into the media layer's track terms. Most answers are read
 * straight from the probed stream, with a fallback where a field is unset. The decodability check
 * is the costly one: it opens a decoder and tests the format that would come out of it.
 */
#include "media/ffmpeg/track_properties.h"

#include "media/ffmpeg/decoder_opening.h"
#include "media/ffmpeg/stream_time.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace tavrino::media::ffmpeg {
namespace {

constexpr double fixedPointOne = 65536.0;

bool isPositive(AVRational rate) { return rate.num > 0 && rate.den > 0; }

}  // namespace

MediaType mediaTypeOf(const AVStream& stream) {
    switch (stream.codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ? MediaType::other : MediaType::video;
        case AVMEDIA_TYPE_AUDIO:
            return MediaType::audio;
        case AVMEDIA_TYPE_SUBTITLE:
            // FFmpeg files CEA-608 under the subtitle type, so only the codec id tells the two
            // apart.
            return stream.codecpar->codec_id == AV_CODEC_ID_EIA_608 ? MediaType::closedCaption : MediaType::subtitle;
        default:
            return MediaType::other;
    }
}

AffineTransform preferredTransform(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data too short for nine entries counts as no matrix, which keeps the copy below within
    // bounds.
    if (!data || size < 9 * sizeof(int32_t)) return {};
    int32_t matrix[9];
    memcpy(matrix, data, sizeof matrix);
    // Entries 2, 5 and 8 are the perspective column, which an affine transform has no place for. A
    // quarter turn stored as 0, 65536, -65536, 0 in entries 0, 1, 3 and 4 gives a=0, b=1, c=-1,
    // d=0.
    return {matrix[0] / fixedPointOne, matrix[1] / fixedPointOne, matrix[3] / fixedPointOne,
            matrix[4] / fixedPointOne, matrix[6] / fixedPointOne, matrix[7] / fixedPointOne};
}

float nominalFrameRate(const AVStream& stream) {
    if (isPositive(stream.avg_frame_rate)) return float(av_q2d(stream.avg_frame_rate));
    if (isPositive(stream.r_frame_rate)) return float(av_q2d(stream.r_frame_rate));
    return 0;
}

TimeRange streamTimeRange(const AVStream& stream) {
    const int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    // An unknown duration is passed on as AV_NOPTS_VALUE, which streamTime turns into an invalid
    // Time.
    return {streamTime(start, stream.time_base), streamTime(stream.duration, stream.time_base)};
}

bool isDecodable(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    const AVMediaType type = parameters.codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return false;
    OpenedDecoder decoder = openDecoder(parameters, stream.time_base, false);
    if (!decoder.context) return false;
    if (type == AVMEDIA_TYPE_VIDEO) {
        int format = parameters.format;
        // Probing may leave the format unset; the opened decoder may still know it. If neither
        // does, the stream counts as not decodable.
        if (format == AV_PIX_FMT_NONE) format = decoder.context->pix_fmt;
        return format != AV_PIX_FMT_NONE && sws_isSupportedInput(static_cast<AVPixelFormat>(format)) > 0;
    }
    int format = parameters.format;
    if (format == AV_SAMPLE_FMT_NONE) format = decoder.context->sample_fmt;
    // A size of 0 means FFmpeg does not know the sample format.
    return format != AV_SAMPLE_FMT_NONE && av_get_bytes_per_sample(static_cast<AVSampleFormat>(format)) > 0;
}

}  // namespace tavrino::media::ffmpeg
