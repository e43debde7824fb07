#include "media/ffmpeg/ffmpeg_frame_converter.h"

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {

FrameConverter::FrameConverter(AVPixelFormat source, AVPixelFormat destination, int width, int height)
    : source_(source), converted_(allocateFrame()) {
    // The same flags the ffmpeg tool uses for its automatic conversions, so that a
    // conversion costs here what it costs there.
    scaler_.reset(sws_getContext(width, height, source, width, height, destination, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr));
    if (!scaler_ || !converted_) throw PlatformError("cannot convert pictures for the encoder");
    converted_->format = destination;
    converted_->width = width;
    converted_->height = height;
    if (const int status = av_frame_get_buffer(converted_.get(), 0); status < 0)
        raise("cannot allocate a conversion buffer", status);
}

AVFrame* FrameConverter::convert(const AVFrame& picture) {
    // Encoders copy what they are given, so the frame is normally writable again here;
    // if one kept a reference, this gives the frame fresh memory instead of overwriting.
    if (const int status = av_frame_make_writable(converted_.get()); status < 0)
        raise("cannot allocate a conversion buffer", status);
    const int rows = sws_scale(scaler_.get(), picture.data, picture.linesize, 0, picture.height, converted_->data,
                               converted_->linesize);
    if (rows <= 0) throw PlatformError("picture conversion failed");
    return converted_.get();
}

}  // namespace tavrino::media::ffmpeg
