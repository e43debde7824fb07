#include "media/ffmpeg/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

#include "base/interruption.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/encoder_formats.h"
#include "media/ffmpeg/picture_metadata.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// Both bitstreams top out at 8192 pixels a side in their highest levels; x265 refuses
// pictures smaller than 16x16.
constexpr int64_t largestSide = 8192;

int64_t smallestSide(VideoCodecType codec) { return codec == VideoCodecType::hevc ? 16 : 2; }

// The highest levels also cap the picture's area: H.264 at 139264 macroblocks, HEVC at
// 35651584 luma samples. Past that no decoder is obliged to play the stream, and the
// encoders would try to allocate for it anyway.
bool withinLevels(VideoCodecType codec, int64_t width, int64_t height) {
    if (codec == VideoCodecType::hevc) return width * height <= 35651584;
    return ((width + 15) / 16) * ((height + 15) / 16) <= 139264;
}

// The rate-control hint when the caller gives none; it only matters for x265's
// average-bit-rate mode, which budgets bits per frame.
constexpr double fallbackFrameRate = 30;

// x264 "veryfast": 1080p30 with light grain costs it about 1.1 CPU-seconds per second
// of video, so two cores keep up in real time with room to spare ("superfast" saves a
// quarter of the time but makes files much larger). x265 is several times slower per
// pixel, so it gets "superfast".
std::string_view speedPreset(VideoCodecType codec) { return codec == VideoCodecType::h264 ? "veryfast" : "superfast"; }

std::string_view encoderName(VideoCodecType codec) { return codec == VideoCodecType::h264 ? "libx264" : "libx265"; }

bool wantsMain10(const VideoSettings& settings) {
    return settings.compression.profileLevel.has_value() && *settings.compression.profileLevel == profileLevelHEVCMain10Auto;
}

AVPixelFormat encoderFormat(const VideoSettings& settings, const BufferFormat& source) {
    if (settings.codec == VideoCodecType::h264) return AV_PIX_FMT_NV12;
    return source.tenBit || wantsMain10(settings) ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
}

void setOption(AVCodecContext& context, const char* name, const std::string& value) {
    if (const int status = av_opt_set(context.priv_data, name, value.c_str(), 0); status < 0)
        raise(std::string("cannot set the encoder option ") + name, status);
}

}  // namespace

double constantRateFactor(VideoCodecType codec, double quality) {
    const double slope = codec == VideoCodecType::h264 ? 46.0 : 40.0;
    return 51.0 - slope * clampQuality(quality);
}

bool VideoEncoder::supports(const VideoSettings& settings) {
    const std::string name(encoderName(settings.codec));
    if (!avcodec_find_encoder_by_name(name.c_str())) return false;
    const auto fits = [&](int64_t side) {
        return side >= smallestSide(settings.codec) && side <= largestSide && side % 2 == 0;
    };
    if (!fits(settings.width) || !fits(settings.height)) return false;
    if (!withinLevels(settings.codec, settings.width, settings.height)) return false;
    if (const auto& profile = settings.compression.profileLevel) {
        if (*profile != profileLevelHEVCMain10Auto || settings.codec != VideoCodecType::hevc) return false;
    }
    if (settings.color && !encoderColors(*settings.color)) return false;
    if (settings.compression.averageBitRate && *settings.compression.averageBitRate < 1) return false;
    if (const auto& aspect = settings.pixelAspectRatio) {
        const auto fitsInt = [](int64_t spacing) { return spacing >= 1 && spacing <= INT32_MAX; };
        if (!fitsInt(aspect->horizontalSpacing) || !fitsInt(aspect->verticalSpacing)) return false;
    }
    const HdrMetadata& hdr = settings.compression.hdrMetadata;
    if (hdr.masteringDisplay && !isRepresentable(*hdr.masteringDisplay)) return false;
    if (hdr.contentLightLevel && !isRepresentable(*hdr.contentLightLevel)) return false;
    return true;
}

VideoEncoder::VideoEncoder(const VideoSettings& settings, uint32_t sourceFormat, int32_t timescale)
    : packet_(allocatePacket()) {
    const auto source = bufferFormat(sourceFormat);
    if (!source) throw PlatformError("unsupported source pixel format");
    const std::string name(encoderName(settings.codec));
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) throw PlatformError("the " + name + " encoder is not available");
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_ || !packet_) throw PlatformError("cannot allocate the video encoder");

    AVCodecContext& context = *context_;
    context.width = static_cast<int>(settings.width);
    context.height = static_cast<int>(settings.height);
    context.pix_fmt = encoderFormat(settings, *source);
    context.time_base = AVRational{1, timescale};
    const auto& hint = settings.compression.expectedSourceFrameRate;
    const double rate = hint && std::isfinite(*hint) && *hint > 0 ? *hint : fallbackFrameRate;
    context.framerate = av_d2q(rate, 1001000);
    // MP4 and QuickTime keep the parameter sets in the sample description.
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The context's default is one thread; 0 lets the encoder use every core.
    context.thread_count = 0;
    context.color_range = source->fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Both encoders write the shape into the bitstream's VUI; the muxer copies it into
    // the container.
    if (const auto& aspect = settings.pixelAspectRatio)
        context.sample_aspect_ratio = AVRational{static_cast<int>(aspect->horizontalSpacing),
                                                 static_cast<int>(aspect->verticalSpacing)};
    if (settings.color) {
        if (const auto colors = encoderColors(*settings.color)) {
            context.color_primaries = colors->primaries;
            context.color_trc = colors->transfer;
            context.colorspace = colors->matrix;
        }
    }

    setOption(context, "preset", std::string(speedPreset(settings.codec)));
    if (settings.compression.averageBitRate) {
        // Both encoders count in kbit/s: anything below one is the lowest rate they know.
        context.bit_rate = std::max<int64_t>(*settings.compression.averageBitRate, 1000);
    } else {
        const double quality = settings.compression.quality.value_or(defaultQuality);
        setOption(context, "crf", std::to_string(constantRateFactor(settings.codec, quality)));
    }
    // x265 writes its banner and statistics straight to stderr unless told not to;
    // x264 logs through the library's logger, which is already quiet. The HDR records
    // become the encoders' mastering-display and light-level SEI, which this FFmpeg
    // passes to neither encoder by itself.
    const std::string hdr = encoderHdrParameters(settings.compression.hdrMetadata, settings.codec == VideoCodecType::h264);
    if (settings.codec == VideoCodecType::hevc)
        setOption(context, "x265-params", "log-level=none" + (hdr.empty() ? "" : ":" + hdr));
    else if (!hdr.empty())
        setOption(context, "x264-params", hdr);

    clearLoggedError();
    // The encoders start their worker threads here.
    const SignalsKeptFromNewThreads signals;
    if (const int status = avcodec_open2(&context, codec, nullptr); status < 0)
        raise("cannot open the " + name + " encoder", status);
    if (source->pixelFormat != context.pix_fmt)
        converter_.emplace(source->pixelFormat, context.pix_fmt, context.width, context.height);
}

void VideoEncoder::encode(AVFrame& picture, int64_t pts, const PacketSink& sink) {
    AVFrame* input = &picture;
    if (picture.format != context_->pix_fmt) {
        const auto format = static_cast<AVPixelFormat>(picture.format);
        if (!converter_ || converter_->source() != format)
            converter_.emplace(format, context_->pix_fmt, context_->width, context_->height);
        input = converter_->convert(picture);
    }
    input->pts = pts;
    input->pict_type = AV_PICTURE_TYPE_NONE;
    input->color_range = context_->color_range;
    input->color_primaries = context_->color_primaries;
    input->color_trc = context_->color_trc;
    input->colorspace = context_->colorspace;
    clearLoggedError();
    if (const int status = avcodec_send_frame(context_.get(), input); status < 0) raise("encoding failed", status);
    drainPackets(*context_, *packet_, sink, "encoding failed");
}

void VideoEncoder::flush(const PacketSink& sink) {
    clearLoggedError();
    if (const int status = avcodec_send_frame(context_.get(), nullptr); status < 0 && status != AVERROR_EOF)
        raise("encoding failed", status);
    drainPackets(*context_, *packet_, sink, "encoding failed");
}

}  // namespace tavrino::media::ffmpeg
