#include "media/ffmpeg/video_track_output.h"

#include <cmath>
#include <string>

#include "media/color_table.h"
#include "media/ffmpeg/errors.h"
#include "media/pixel_formats.h"
#include "media/platform_error.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// Row alignment of converted pictures, which keeps the converter's vector code on its
// fast path.
constexpr int rowAlignment = 64;
// Converters may write a little past the last row.
constexpr size_t bufferSlack = 64;

const FrameFormat& frameFormatFor(uint32_t pixelFormat) {
    const FrameFormat* format = frameFormatWithCode(pixelFormat);
    if (format == nullptr) throw PlatformError("unsupported pixel format code");
    return *format;
}

AVPixelFormat ffmpegFormat(const FrameFormat& format) {
    // The table's names are FFmpeg's own.
    return av_get_pix_fmt(std::string(format.name).c_str());
}

int alignedRow(int bytes) { return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment; }

std::string formatName(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "unknown";
}

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

bool isFullRangeFrame(const AVFrame& frame) {
    return frame.color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(frame.format);
}

}  // namespace

PictureSample::PictureSample(Frame picture, uint32_t pixelFormat, Time presentationTime, Time duration,
                             std::shared_ptr<const FormatDescription> description)
    : picture_(std::move(picture), pixelFormat),
      presentationTime_(presentationTime),
      duration_(duration),
      description_(std::move(description)) {}

bool VideoTrackOutput::supports(const VideoOutputSettings& settings) {
    const FrameFormat* format = frameFormatWithCode(settings.pixelFormat);
    if (format == nullptr) return false;
    const bool ownSize = settings.width == 0 && settings.height == 0;
    if (!ownSize && (settings.width <= 0 || settings.height <= 0)) return false;
    if (!PictureOrienter::isQuarterTurn(settings.orientation)) return false;
    const AVPixelFormat target = ffmpegFormat(*format);
    return target != AV_PIX_FMT_NONE && sws_isSupportedOutput(target) > 0;
}

VideoTrackOutput::VideoTrackOutput(const VideoOutputSettings& settings, const FormatDescription& trackDescription,
                                   std::function<double()> trackRate)
    : pixelFormat_(settings.pixelFormat),
      format_(frameFormatFor(settings.pixelFormat)),
      target_(ffmpegFormat(format_)),
      width_(settings.width),
      height_(settings.height),
      trackRate_(std::move(trackRate)) {
    if (!PictureOrienter::isIdentity(settings.orientation))
        orienter_ = std::make_unique<PictureOrienter>(settings.orientation);
    for (std::string_view key : {extension::colorPrimaries, extension::transferFunction, extension::yCbCrMatrix}) {
        const ExtensionValue value = trackDescription.extension(key);
        if (!std::holds_alternative<std::monostate>(value)) trackDescription_.extensions.emplace(key, value);
    }
}

SampleRef VideoTrackOutput::convert(AVFrame& frame, AVRational timeBase) {
    int64_t ticks = frame.pkt_duration > 0 ? frame.pkt_duration : 0;
    const Time pts = streamTime(presentationTicks(frame, timeBase, ticks), timeBase);
    const Time duration = ticks > 0 ? streamTime(ticks, timeBase) : Time::invalid();
    Frame delivered = picture(frame);
    auto described = description(delivered->width, delivered->height);
    return std::make_unique<PictureSample>(std::move(delivered), pixelFormat_, pts, duration, std::move(described));
}

void VideoTrackOutput::prepare(const AVCodecContext& decoder) {
    if (decoder.pix_fmt == AV_PIX_FMT_NONE || decoder.width <= 0 || decoder.height <= 0) return;
    const bool turned = orienter_ && orienter_->swapsSides();
    const int format = orienter_ ? PictureOrienter::orientedFormat(decoder.pix_fmt) : decoder.pix_fmt;
    const int width = turned ? decoder.height : decoder.width;
    const int height = turned ? decoder.width : decoder.height;
    const int outputWidth = width_ > 0 ? width_ : width;
    const int outputHeight = height_ > 0 ? height_ : height;
    if (!orienter_ && format == target_ && outputWidth == width && outputHeight == height) return;
    const bool fullRange = decoder.color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(format);
    Frame announced = allocateFrame();
    if (!announced) raise("cannot allocate a picture", AVERROR(ENOMEM));
    announced->colorspace = decoder.colorspace;
    configure({width, height, format, fullRange, outputWidth, outputHeight}, *announced);
}

int64_t VideoTrackOutput::presentationTicks(const AVFrame& frame, AVRational timeBase, int64_t& duration) {
    int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame.pts;
    // Without any timestamp the picture follows the previous one; in a stream that times
    // none of its pictures (raw elementary streams) the first is shown at 0.
    if (pts == AV_NOPTS_VALUE) pts = nextPts_ == AV_NOPTS_VALUE ? 0 : nextPts_;
    // A time that does not advance (every sample of the track at 0, or untimed pictures
    // without durations) is no time to show the picture at: it follows the one before by
    // a frame of the track's rate.
    if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) {
        if (const int64_t step = frameStep(timeBase); step > 0) {
            pts = lastPts_ + step;
            duration = step;
        }
    }
    lastPts_ = pts;
    nextPts_ = pts + duration;
    return pts;
}

int64_t VideoTrackOutput::frameStep(AVRational timeBase) {
    if (!rate_) rate_ = trackRate_ ? trackRate_() : 0.0;
    if (!(*rate_ > 0) || timeBase.num <= 0 || timeBase.den <= 0) return 0;
    return std::llround(double(timeBase.den) / (*rate_ * double(timeBase.num)));
}

Frame VideoTrackOutput::picture(AVFrame& decoded) {
    Frame picture = allocateFrame();
    if (!picture) raise("cannot allocate a picture", AVERROR(ENOMEM));
    // Turned first, as the ffmpeg tool turns a picture before its filters see it, so
    // that a size asked for is the size of the upright picture.
    const AVFrame& frame = orienter_ ? orienter_->orient(decoded) : decoded;
    const int width = width_ > 0 ? width_ : frame.width;
    const int height = height_ > 0 ? height_ : frame.height;
    if (!orienter_ && frame.format == target_ && width == frame.width && height == frame.height) {
        av_frame_move_ref(picture.get(), &decoded);
        return picture;
    }
    const Geometry geometry{frame.width, frame.height, frame.format, isFullRangeFrame(frame), width, height};
    if (!scaler_ || !(geometry == geometry_)) configure(geometry, frame);

    picture->buf[0] = pool_.take().release();
    uint8_t* plane = picture->buf[0]->data;
    for (int index = 0; index < format_.planeCount; ++index) {
        picture->data[index] = plane;
        picture->linesize[index] = strides_[index];
        const int rows = (height + (1 << format_.planes[index].heightShift) - 1) >> format_.planes[index].heightShift;
        plane += size_t(strides_[index]) * size_t(rows);
    }
    picture->width = width;
    picture->height = height;
    picture->format = target_;
    const int rows = sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, picture->data,
                               picture->linesize);
    if (rows < 0) raise("cannot convert a " + formatName(frame.format) + " picture", rows);
    if (copiesChromaShort_ && (width & 1)) copyLastChromaColumn(frame, *picture);
    if (target_ == AV_PIX_FMT_P010LE && sourceDepth_ != 10) clearLowBits(*picture);
    return picture;
}

// The converter's plain copy from planar 4:2:0 to P010 fills width / 2 chroma pairs, so
// at an odd width the last pair would keep whatever the pooled buffer held before. It is
// copied here from the source's last chroma column, widened to the top of the word as
// the rest of the plane is.
void VideoTrackOutput::copyLastChromaColumn(const AVFrame& source, AVFrame& picture) const {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source.format));
    const int column = picture.width / 2;
    const int rows = (picture.height + 1) / 2;
    const int shift = 16 - layout->comp[1].depth;
    const uint8_t* planes[4] = {source.data[0], source.data[1], source.data[2], source.data[3]};
    for (int row = 0; row < rows; ++row) {
        uint16_t chroma[2] = {};
        for (int component = 1; component <= 2; ++component)
            av_read_image_line2(&chroma[component - 1], planes, source.linesize, layout, column, row, component,
                                1, 0, 2);
        uint8_t* pair = picture.data[1] + size_t(row) * size_t(picture.linesize[1]) + size_t(column) * 4;
        for (int i = 0; i < 2; ++i) {
            const auto value = static_cast<uint16_t>(chroma[i] << shift);
            pair[2 * i] = static_cast<uint8_t>(value & 0xFF);
            pair[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

// P010 keeps its samples in the upper ten bits of each word. The converter widens other
// depths by repeating the sample's bits into the low ones (0x4c becomes 0x4c4c), so those
// are cleared again; ten-bit sources already arrive clean.
void VideoTrackOutput::clearLowBits(AVFrame& picture) const {
    const int rows[2] = {picture.height, (picture.height + 1) / 2};
    const int words[2] = {picture.width, (picture.width + 1) / 2 * 2};
    for (int plane = 0; plane < 2; ++plane) {
        for (int row = 0; row < rows[plane]; ++row) {
            uint8_t* line = picture.data[plane] + size_t(row) * size_t(picture.linesize[plane]);
            for (int word = 0; word < words[plane]; ++word) line[2 * word] &= 0xC0;
        }
    }
}

void VideoTrackOutput::configure(const Geometry& geometry, const AVFrame& frame) {
    const AVPixFmtDescriptor* source = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(geometry.sourceFormat));
    sourceDepth_ = source ? source->comp[0].depth : 0;
    const bool rgb = source && (source->flags & AV_PIX_FMT_FLAG_RGB);
    const bool toRgb = format_.model == SampleModel::rgb;
    // YUV keeps its own range (no rescaling); RGB gets the range the output asked for,
    // and RGB output is always full range.
    const int sourceRange = geometry.sourceFullRange || rgb ? 1 : 0;
    const int targetRange = toRgb || rgb ? int(format_.isFullRangeCode(pixelFormat_)) : sourceRange;

    ScaleContext scaler(sws_alloc_context());
    if (!scaler) raise("cannot allocate a picture converter", AVERROR(ENOMEM));
    SwsContext* context = scaler.get();
    av_opt_set_int(context, "srcw", geometry.width, 0);
    av_opt_set_int(context, "srch", geometry.height, 0);
    av_opt_set_int(context, "src_format", geometry.sourceFormat, 0);
    av_opt_set_int(context, "dstw", geometry.outputWidth, 0);
    av_opt_set_int(context, "dsth", geometry.outputHeight, 0);
    av_opt_set_int(context, "dst_format", target_, 0);
    // Same-size conversions of 4:2:0 sources are plain copies whatever the flags; other
    // chroma layouts and every change of size are filtered as FFmpeg's own tools filter
    // them.
    av_opt_set_int(context, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(context, "src_range", sourceRange, 0);
    av_opt_set_int(context, "dst_range", targetRange, 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        if (geometry.width != geometry.outputWidth || geometry.height != geometry.outputHeight)
            throw PlatformError("cannot scale " + formatName(geometry.sourceFormat) + " pictures from " +
                                sizeText(geometry.width, geometry.height) + " to " +
                                sizeText(geometry.outputWidth, geometry.outputHeight) + " " + formatName(target_));
        throw PlatformError("cannot convert " + formatName(geometry.sourceFormat) + " pictures to " +
                            formatName(target_));
    }
    if (rgb) {
        // The picture's tag read the one way the stream header reads it too, so the
        // header names the matrix these frames were made with.
        const std::string_view tagged = colorByCode(ColorAspect::matrix, frame.colorspace).name;
        const int* coefficients =
            sws_getCoefficients(static_cast<int>(colorByName(ColorAspect::matrix, yuvMatrixForRgbPictures(tagged)).code));
        sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_DEFAULT), sourceRange, coefficients,
                                 targetRange, 0, 1 << 16, 1 << 16);
    } else if (toRgb) {
        // The source's own matrix and range, as the ffmpeg tool's scale filter reads them
        // from the picture.
        const int* coefficients = sws_getCoefficients(frame.colorspace);
        sws_setColorspaceDetails(context, coefficients, sourceRange, coefficients, targetRange, 0, 1 << 16,
                                 1 << 16);
    }

    size_t size = bufferSlack;
    for (int index = 0; index < format_.planeCount; ++index) {
        const PlaneShape& shape = format_.planes[index];
        const int positions = (geometry.outputWidth + (1 << shape.widthShift) - 1) >> shape.widthShift;
        const int rows = (geometry.outputHeight + (1 << shape.heightShift) - 1) >> shape.heightShift;
        strides_[index] = alignedRow(positions * shape.components * format_.bytesPerSample);
        size += size_t(strides_[index]) * size_t(rows);
    }
    if (pool_.bufferSize() != size) pool_ = BufferPool(size);
    scaler_ = std::move(scaler);
    geometry_ = geometry;
    const bool sameSize = geometry.width == geometry.outputWidth && geometry.height == geometry.outputHeight;
    copiesChromaShort_ = target_ == AV_PIX_FMT_P010LE && sameSize && source && !rgb &&
                         source->log2_chroma_w == 1 && source->log2_chroma_h == 1 &&
                         (source->flags & AV_PIX_FMT_FLAG_PLANAR) && source->nb_components >= 3 &&
                         av_pix_fmt_count_planes(static_cast<AVPixelFormat>(geometry.sourceFormat)) >= 3;
}

std::shared_ptr<const FormatDescription> VideoTrackOutput::description(int width, int height) {
    if (description_ && description_->width == width && description_->height == height) return description_;
    FormatDescription delivered = trackDescription_;
    delivered.mediaSubType = pixelFormat_;
    delivered.width = width;
    delivered.height = height;
    delivered.extensions.insert_or_assign(std::string(extension::fullRangeVideo),
                                          format_.isFullRangeCode(pixelFormat_));
    description_ = std::make_shared<const FormatDescription>(std::move(delivered));
    return description_;
}

}  // namespace tavrino::media::ffmpeg
