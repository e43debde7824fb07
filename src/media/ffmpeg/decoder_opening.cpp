/*
 * Finds, configures and opens a decoder for one stream, returning either the ready context or a
 * null one with the text of what failed.
 */
#include "media/ffmpeg/decoder_opening.h"

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_log.h"

namespace tavrino::media::ffmpeg {

OpenedDecoder openDecoder(const AVCodecParameters& parameters, AVRational packetTimeBase, bool threaded) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) {
        const char* name = avcodec_get_name(parameters.codec_id);
        return {nullptr, std::string("no decoder for ") + (name ? name : "this codec")};
    }
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return {nullptr, errorText(AVERROR(ENOMEM))};
    // errorText appends the thread's last logged line, so an older message must go first or it
    // would be reported as the cause of a failure below.
    clearLoggedError();
    int error = avcodec_parameters_to_context(context.get(), &parameters);
    if (error < 0) return {nullptr, errorText(error)};
    // Codec parameters carry no time base, so it is set separately; like the thread settings, it
    // has to be in place before avcodec_open2.
    context->pkt_timebase = packetTimeBase;
    if (threaded) {
        context->thread_count = 0;  // one per core
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0) return {nullptr, errorText(error)};
    return {std::move(context), {}};
}

}  // namespace tavrino::media::ffmpeg
