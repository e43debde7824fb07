/*
 * Re-encodes text subtitles one packet at a time through a decoder and an encoder that stay open
 * for the whole track. The constructor opens the decoder first, because the encoder is set up with
 * the style header that the decoder produces. Each conversion then decodes a packet into a
 * temporary cue, rebases its display times to zero, encodes it into a fresh packet and stamps that
 * with the source packet's time. Set-up and allocation failures raise, while a cue that cannot be
 * decoded or encoded just yields false.
 */
#include "media/ffmpeg/subtitle_converter.h"

#include <cstring>
#include <string>

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// A cue's text never comes near this; the encoder refuses what does not fit.
constexpr int largestCue = 1 << 20;

// A decoded cue, released with the library's own function.
class Subtitle {
  public:
    Subtitle() = default;
    ~Subtitle() { avsubtitle_free(&subtitle_); }
    Subtitle(const Subtitle&) = delete;
    Subtitle& operator=(const Subtitle&) = delete;
    AVSubtitle* get() { return &subtitle_; }

  private:
    AVSubtitle subtitle_{};
};

}  // namespace

SubtitleConverter::SubtitleConverter(const AVCodecParameters& source, AVRational timeBase, AVCodecID target)
    : timeBase_(timeBase) {
    const AVCodec* decoder = avcodec_find_decoder(source.codec_id);
    if (!decoder)
        throw PlatformError(std::string("no decoder for ") + avcodec_get_name(source.codec_id));
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) throw PlatformError("cannot allocate the subtitle decoder");
    if (const int status = avcodec_parameters_to_context(decoder_.get(), &source); status < 0)
        raise("cannot open the subtitle decoder", status);
    // Must be set before the decoder is opened, so that it can interpret packet times and
    // durations.
    decoder_->pkt_timebase = timeBase;
    clearLoggedError();
    if (const int status = avcodec_open2(decoder_.get(), decoder, nullptr); status < 0)
        raise("cannot open the subtitle decoder", status);

    const std::string name = avcodec_get_name(target);
    const AVCodec* encoder = avcodec_find_encoder(target);
    if (!encoder) throw PlatformError("the " + name + " encoder is not available");
    encoder_.reset(avcodec_alloc_context3(encoder));
    if (!encoder_) throw PlatformError("cannot allocate the subtitle encoder");
    encoder_->time_base = timeBase;
    // The encoder reads the styles of the decoder's ASS header.
    if (decoder_->subtitle_header_size > 0) {
        // libavcodec frees this header with the encoder's context, so it needs its own copy from
        // the av_malloc family, not the decoder's pointer. The extra zeroed byte ends the text and
        // is not counted in the size.
        encoder_->subtitle_header = static_cast<uint8_t*>(
            av_mallocz(static_cast<size_t>(decoder_->subtitle_header_size) + 1));
        if (!encoder_->subtitle_header) throw PlatformError("cannot allocate the subtitle encoder");
        std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header,
                    static_cast<size_t>(decoder_->subtitle_header_size));
        encoder_->subtitle_header_size = decoder_->subtitle_header_size;
    }
    clearLoggedError();
    if (const int status = avcodec_open2(encoder_.get(), encoder, nullptr); status < 0)
        raise("cannot open the " + name + " encoder", status);
}

bool SubtitleConverter::convert(const AVPacket& packet, AVPacket& converted) {
    Subtitle cue;
    int got = 0;
    clearLoggedError();
    const int decoded =
        avcodec_decode_subtitle2(decoder_.get(), cue.get(), &got, const_cast<AVPacket*>(&packet));
    // Nothing has been allocated in `converted` yet, so this return leaves it untouched.
    if (decoded < 0 || !got || cue.get()->num_rects == 0) return false;
    // The cue is shown from the packet's time for as long as the packet lasts.
    cue.get()->end_display_time -= cue.get()->start_display_time;
    // The length has to be taken before this reset: a cue shown from 500 to 2500 ms becomes 0 to
    // 2000.
    cue.get()->start_display_time = 0;
    if (const int status = av_new_packet(&converted, largestCue); status < 0)
        raise("cannot allocate a subtitle", status);
    const int size = avcodec_encode_subtitle(encoder_.get(), converted.data, largestCue, cue.get());
    if (size < 0) {
        // Drops the full-size buffer, so that a caller told false holds no packet data.
        av_packet_unref(&converted);
        return false;
    }
    av_shrink_packet(&converted, size);
    converted.pts = packet.pts;
    converted.dts = packet.pts;
    // The packet's own duration wins. Otherwise the cue's length in milliseconds is rescaled: 2000
    // ms in a 1/90000 base gives 180000 ticks.
    converted.duration = packet.duration > 0 ? packet.duration
                                             : av_rescale_q(cue.get()->end_display_time,
                                                            AVRational{1, 1000}, timeBase_);
    return true;
}

}  // namespace tavrino::media::ffmpeg
