#include "media/ffmpeg/frame_converter.h"

#include <utility>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {

namespace {

bool isRgb(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

}  // namespace

FrameConverter::FrameConverter(AVPixelFormat source, AVPixelFormat destination, int width, int height,
                               const ConversionColors& colors)
    : source_(source), destination_(destination), width_(width), height_(height) {
    // The same flags and threading the ffmpeg tool uses for its automatic conversions
    // (slices on every core), so that a conversion costs here what it costs there.
    scaler_.reset(sws_alloc_context());
    if (!scaler_) throw PlatformError("cannot convert pictures for the encoder");
    SwsContext* scaler = scaler_.get();
    const bool set = av_opt_set_int(scaler, "srcw", width, 0) >= 0 && av_opt_set_int(scaler, "srch", height, 0) >= 0 &&
                     av_opt_set_int(scaler, "dstw", width, 0) >= 0 && av_opt_set_int(scaler, "dsth", height, 0) >= 0 &&
                     av_opt_set_pixel_fmt(scaler, "src_format", source, 0) >= 0 &&
                     av_opt_set_pixel_fmt(scaler, "dst_format", destination, 0) >= 0 &&
                     av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0) >= 0 &&
                     av_opt_set_int(scaler, "threads", 0, 0) >= 0;
    if (!set || sws_init_context(scaler, nullptr, nullptr) < 0)
        throw PlatformError("cannot convert pictures for the encoder");
    // swscale's own default is BT.601 at limited range, right for none of the frames
    // that cross between RGB and YUV here.
    if (isRgb(source) != isRgb(destination)) {
        const int* coefficients = sws_getCoefficients(colors.matrix);
        if (sws_setColorspaceDetails(scaler_.get(), coefficients, colors.sourceFullRange ? 1 : 0, coefficients,
                                     colors.destinationFullRange ? 1 : 0, 0, 1 << 16, 1 << 16) < 0)
            throw PlatformError("cannot convert pictures for the encoder");
    }
    freeFrame();
}

AVFrame& FrameConverter::freeFrame() {
    // Some encoders keep a reference to a picture after taking it (ProRes's frame threads
    // until its packet is out, FFV1 until the next picture). Such a frame is left alone
    // rather than made writable, which would copy a picture about to be overwritten into
    // memory fresh from the system.
    for (const Frame& frame : frames_) {
        if (av_frame_is_writable(frame.get())) return *frame;
    }
    Frame frame = allocateFrame();
    if (!frame) throw PlatformError("cannot convert pictures for the encoder");
    frame->format = destination_;
    frame->width = width_;
    frame->height = height_;
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0)
        raise("cannot allocate a conversion buffer", status);
    frames_.push_back(std::move(frame));
    return *frames_.back();
}

AVFrame* FrameConverter::convert(const AVFrame& picture) {
    AVFrame& converted = freeFrame();
    // The frame interface is the one that runs the slices in parallel.
    if (const int status = sws_scale_frame(scaler_.get(), &converted, &picture); status < 0)
        raise("picture conversion failed", status);
    return &converted;
}

}  // namespace tavrino::media::ffmpeg
