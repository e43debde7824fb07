#include "media/ffmpeg/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "base/interruption.h"
#include "media/ffmpeg/encoder_formats.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/picture_metadata.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// The highest levels of H.264 and HEVC also cap the picture's area: H.264 at 139264
// macroblocks, HEVC at 35651584 luma samples. Past that no decoder is obliged to play
// the stream, and the encoders would try to allocate for it anyway.
bool withinLevels(VideoCodecType codec, int64_t width, int64_t height) {
    if (codec == VideoCodecType::hevc) return width * height <= 35651584;
    if (codec == VideoCodecType::h264) return ((width + 15) / 16) * ((height + 15) / 16) <= 139264;
    return true;
}

// The rate-control hint when the caller gives none; it matters for the average-bit-rate
// modes, which budget bits per frame.
constexpr double fallbackFrameRate = 30;

bool wantsMain10(const VideoSettings& settings) {
    return settings.compression.profileLevel.has_value() && *settings.compression.profileLevel == profileLevelHEVCMain10Auto;
}

void setOption(AVCodecContext& context, const std::string& name, const std::string& value) {
    // The codec's own options first, then the context's.
    if (const int status = av_opt_set(&context, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN); status < 0)
        raise("cannot set the encoder option " + name, status);
}

// A row's "key=value:key=value" options.
void setOptions(AVCodecContext& context, std::string_view list) {
    while (!list.empty()) {
        const size_t end = std::min(list.find(':'), list.size());
        const std::string_view pair = list.substr(0, end);
        const size_t equals = pair.find('=');
        setOption(context, std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
}

// ProRes's profile follows the frames: 4:4:4 (RGB included) is 4444, everything else
// 4:2:2 HQ.
void chooseProResProfile(AVCodecContext& context) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(context.pix_fmt);
    const bool full = descriptor != nullptr && descriptor->log2_chroma_w == 0;
    setOption(context, "profile", full ? "4444" : "hq");
}

// The picture budget of one macroblock for ProRes, whose encoder has no bit-rate mode of
// its own; within what its option takes.
int64_t proResBitsPerMacroblock(const AVCodecContext& context, int64_t bitRate, double rate) {
    const int64_t macroblocks = ((context.width + 15) / 16) * ((context.height + 15) / 16);
    const auto bits = static_cast<int64_t>(static_cast<double>(bitRate) / rate / static_cast<double>(macroblocks));
    return std::clamp<int64_t>(bits, 1, 8192);
}

}  // namespace

double constantRateFactor(VideoCodecType codec, double quality) { return encoderQuality(videoCodec(codec), quality); }

bool VideoEncoder::supports(const VideoSettings& settings) {
    const VideoCodec& codec = videoCodec(settings.codec);
    if (!avcodec_find_encoder_by_name(std::string(codec.encoder).c_str())) return false;
    const auto fits = [&](int64_t side) {
        return side >= codec.smallestSide && side <= codec.largestSide && (!codec.evenSides || side % 2 == 0);
    };
    if (!fits(settings.width) || !fits(settings.height)) return false;
    if (!withinLevels(settings.codec, settings.width, settings.height)) return false;
    if (const auto& profile = settings.compression.profileLevel) {
        if (*profile != profileLevelHEVCMain10Auto || !codec.hdr) return false;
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
    const VideoCodec& row = videoCodec(settings.codec);
    const std::string name(row.encoder);
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) throw PlatformError("the " + name + " encoder is not available");
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_ || !packet_) throw PlatformError("cannot allocate the video encoder");

    AVCodecContext& context = *context_;
    context.width = static_cast<int>(settings.width);
    context.height = static_cast<int>(settings.height);
    context.pix_fmt = encoderFormat(row, source->pixelFormat, wantsMain10(settings));
    if (context.pix_fmt == AV_PIX_FMT_NONE) throw PlatformError("no pixel format of the " + name + " encoder fits");
    context.time_base = AVRational{1, timescale};
    const auto& hint = settings.compression.expectedSourceFrameRate;
    const double rate = hint && std::isfinite(*hint) && *hint > 0 ? *hint : fallbackFrameRate;
    context.framerate = av_d2q(rate, 1001000);
    // MP4, QuickTime and Matroska keep the parameter sets in the track's description.
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The context's default is one thread; 0 lets the encoder use every core.
    context.thread_count = 0;
    const AVPixFmtDescriptor* target = av_pix_fmt_desc_get(context.pix_fmt);
    const bool rgbTarget = target != nullptr && (target->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const AVPixFmtDescriptor* given = av_pix_fmt_desc_get(source->pixelFormat);
    const bool rgbSource = given != nullptr && (given->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // RGB made into YUV is limited range, as delivery expects; otherwise the range is
    // the frames' own.
    context.color_range = source->fullRange && !(rgbSource && !rgbTarget) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // The encoders write the shape into the bitstream where it has a place for it; the
    // muxer copies it into the container.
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
    ConversionColors conversion;
    if (rgbTarget) {
        context.colorspace = AVCOL_SPC_RGB;
    } else if (rgbSource) {
        // RGB frames name no matrix: the one their primaries suggest makes the YUV, and
        // the movie says which.
        if (context.colorspace == AVCOL_SPC_UNSPECIFIED || context.colorspace == AVCOL_SPC_RGB)
            context.colorspace = matrixForRgb(context.color_primaries);
        conversion = {context.colorspace, true, false};
    }

    setOptions(context, row.options);
    // Library parameters that bound how many pictures the encoder holds.
    std::string holdingParameters;
    if (const auto& hold = settings.compression.longestHold) {
        const HoldingPlan plan = holdingPlan(row, *hold, rate, std::thread::hardware_concurrency());
        if (plan.threads > 0 && row.holding.threads == FrameThreads::context)
            context.thread_count = static_cast<int>(plan.threads);
        if (plan.threads > 0 && row.holding.threads == FrameThreads::parameter)
            holdingParameters = "frame-threads=" + std::to_string(plan.threads);
        if (plan.step && plan.step->option == row.libraryParameters) {
            if (!holdingParameters.empty()) holdingParameters += ':';
            holdingParameters += plan.step->value;
        } else if (plan.step)
            setOption(context, std::string(plan.step->option), std::string(plan.step->value));
    }
    if (settings.codec == VideoCodecType::prores) chooseProResProfile(context);
    if (settings.compression.averageBitRate) {
        // The encoders count in kbit/s: anything below one is the lowest rate they know.
        const int64_t bitRate = std::max<int64_t>(*settings.compression.averageBitRate, 1000);
        if (settings.codec == VideoCodecType::prores)
            setOption(context, "bits_per_mb", std::to_string(proResBitsPerMacroblock(context, bitRate, rate)));
        else if (row.scale != QualityScale::none)
            context.bit_rate = bitRate;
    } else if (row.scale == QualityScale::rateFactor) {
        const double quality = settings.compression.quality.value_or(defaultQuality);
        setOption(context, "crf", std::to_string(encoderQuality(row, quality)));
    } else if (row.scale == QualityScale::quantiser) {
        const double quality = settings.compression.quality.value_or(defaultQuality);
        context.flags |= AV_CODEC_FLAG_QSCALE;
        context.global_quality = static_cast<int>(encoderQuality(row, quality)) * FF_QP2LAMBDA;
    }
    // x265 writes its banner and statistics straight to stderr unless told not to;
    // x264 logs through the library's logger, which is already quiet. The HDR records
    // become the encoders' mastering-display and light-level SEI, which this FFmpeg
    // passes to neither encoder by itself.
    if (!row.libraryParameters.empty()) {
        const std::string hdr = encoderHdrParameters(settings.compression.hdrMetadata, settings.codec == VideoCodecType::h264);
        std::string parameters(row.quietParameters);
        if (!hdr.empty()) parameters += (parameters.empty() ? "" : ":") + hdr;
        if (!holdingParameters.empty()) parameters += (parameters.empty() ? "" : ":") + holdingParameters;
        if (!parameters.empty()) setOption(context, std::string(row.libraryParameters), parameters);
    }

    clearLoggedError();
    // The encoders start their worker threads here.
    const SignalsKeptFromNewThreads signals;
    if (const int status = avcodec_open2(&context, codec, nullptr); status < 0)
        raise("cannot open the " + name + " encoder", status);
    if (source->pixelFormat != context.pix_fmt) {
        conversion_ = conversion;
        converter_.emplace(source->pixelFormat, context.pix_fmt, context.width, context.height, conversion_);
    }
}

VideoEncoder::~VideoEncoder() {
    if (pictureSent_ || !context_ || !packet_ || context_->codec_id != AV_CODEC_ID_AV1) return;
    // SVT-AV1 waits for ever, when it is closed, for the end of a stream that never
    // began. It gets one blank picture and the end; what comes out is dropped.
    const Frame blank = allocateFrame();
    if (!blank) return;
    blank->format = context_->pix_fmt;
    blank->width = context_->width;
    blank->height = context_->height;
    if (av_frame_get_buffer(blank.get(), 0) < 0) return;
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && blank->buf[plane]; ++plane)
        std::memset(blank->buf[plane]->data, 0, blank->buf[plane]->size);
    blank->pts = 0;
    if (avcodec_send_frame(context_.get(), blank.get()) < 0) return;
    if (avcodec_send_frame(context_.get(), nullptr) < 0) return;
    while (avcodec_receive_packet(context_.get(), packet_.get()) >= 0) av_packet_unref(packet_.get());
}

void VideoEncoder::encode(AVFrame& picture, int64_t pts, const PacketSink& sink) {
    AVFrame* input = &picture;
    if (picture.format != context_->pix_fmt) {
        const auto format = static_cast<AVPixelFormat>(picture.format);
        if (!converter_ || converter_->source() != format)
            converter_.emplace(format, context_->pix_fmt, context_->width, context_->height, conversion_);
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
    pictureSent_ = true;
    drainPackets(*context_, *packet_, sink, "encoding failed");
}

void VideoEncoder::flush(const PacketSink& sink) {
    // Nothing to drain; and SVT-AV1 waits for ever for the packets of an end that
    // follows no picture.
    if (!pictureSent_) return;
    clearLoggedError();
    if (const int status = avcodec_send_frame(context_.get(), nullptr); status < 0 && status != AVERROR_EOF)
        raise("encoding failed", status);
    drainPackets(*context_, *packet_, sink, "encoding failed");
}

}  // namespace tavrino::media::ffmpeg
