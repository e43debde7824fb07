/*
 * Carries pixel shape and HDR10 records between FFmpeg's rational numbers and the media layer's
 * doubles and integers. Reading prefers what the container declares; for a PQ or HLG stream that
 * lacks a record, a second demuxer and a decoder run until the first picture and take the record
 * from it. Both sources pass through the same conversions, which drop a record whose values are
 * not representable. Writing goes the other way, either as side data on an output stream or as
 * parameter text for an encoder. The mastering display and the light level are handled
 * independently, so one may be present without the other.
 */
#include "media/ffmpeg/picture_metadata.h"

#include <cmath>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// The denominators of the fixed-point fields (0.00002 and 0.0001 cd/m² steps).
constexpr int chromaticityDenominator = 50000;
constexpr int luminanceDenominator = 10000;

// A decoder buffers a few packets before its first picture (reordering, frame
// threads); a stream that gives none within this many is not looked at further.
constexpr int packetsForFirstPicture = 48;

Chromaticity chromaticityOf(const AVRational (&xy)[2]) { return {av_q2d(xy[0]), av_q2d(xy[1])}; }

std::optional<MasteringDisplayColorVolume> displayOf(const AVMasteringDisplayMetadata& metadata) {
    // The record is only usable whole: an encoder signals both parts or nothing.
    if (!metadata.has_primaries || !metadata.has_luminance) return std::nullopt;
    MasteringDisplayColorVolume display;
    // Primaries keep FFmpeg's order of red, green, blue, which encoderHdrParameters relies on when
    // it picks them by index.
    for (size_t i = 0; i < 3; ++i)
        display.primaries[i] = chromaticityOf(metadata.display_primaries[i]);
    display.whitePoint = chromaticityOf(metadata.white_point);
    display.minLuminance = av_q2d(metadata.min_luminance);
    display.maxLuminance = av_q2d(metadata.max_luminance);
    if (!isRepresentable(display)) return std::nullopt;
    return display;
}

std::optional<ContentLightLevel> lightLevelOf(const AVContentLightMetadata& metadata) {
    // The unsigned fields are widened to 64 bits before the check, so a value above INT32_MAX is
    // judged as it is instead of turning negative.
    const ContentLightLevel level{int64_t{metadata.MaxCLL}, int64_t{metadata.MaxFALL}};
    if (!isRepresentable(level)) return std::nullopt;
    return level;
}

// Rounds to the nearest step instead of truncating: 0.708 over 50000 gives 35400/50000 even if the
// product falls just below 35400. The rounded product must fit an int.
AVRational fixed(double value, int denominator) {
    return {static_cast<int>(std::lround(value * denominator)), denominator};
}

// Luminance in 0.0001 cd/m² steps, or in whole cd/m² past what an int holds in steps.
AVRational luminance(double value) {
    // The limit lies at 214748.3647 cd/m². 1000 becomes 10000000/10000, while 300000 would need
    // 3000000000 steps and becomes 300000/1 instead.
    return fixed(value, value * luminanceDenominator > INT32_MAX ? 1 : luminanceDenominator);
}

// Rounding matters because the steps have no exact binary form, so a quotient can land slightly
// beside the whole number it stands for.
int64_t steps(double value, double step) { return std::llround(value / step); }

// Spells a point as the encoders expect it, in steps: x 0.3127 and y 0.329 give "(15635,16450)".
std::string pair(const Chromaticity& c) {
    std::string text(1, '(');
    text += std::to_string(steps(c.x, chromaticityStep));
    text += ',';
    text += std::to_string(steps(c.y, chromaticityStep));
    text += ')';
    return text;
}

bool isHdrTransfer(int transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// A single-threaded decoder, so that the first picture comes out after the fewest
// packets.
CodecContext openPlainDecoder(const AVCodecParameters& parameters) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) throw PlatformError("no decoder");
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw PlatformError(errorText(AVERROR(ENOMEM)));
    if (const int status = avcodec_parameters_to_context(context.get(), &parameters); status < 0)
        throw PlatformError(errorText(status));
    // Must be set before avcodec_open2, which sets up the threads.
    context->thread_count = 1;
    clearLoggedError();
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0)
        throw PlatformError(errorText(status));
    return context;
}

}  // namespace

std::optional<PixelAspectRatio> pixelAspectRatioOf(AVFormatContext& context, AVStream& stream) {
    // Without a frame to consult, the guess rests on the stream and its codec parameters; an
    // unknown shape comes back with a zero numerator, which the next check turns into none.
    const AVRational guessed = av_guess_sample_aspect_ratio(&context, &stream, nullptr);
    if (guessed.num <= 0 || guessed.den <= 0) return std::nullopt;
    int horizontal = 0;
    int vertical = 0;
    // Both terms already fit an int, so the reduction is exact: 8/6 becomes 4/3. It also comes
    // before the square test, so that 2/2 is seen as 1/1.
    av_reduce(&horizontal, &vertical, guessed.num, guessed.den, INT32_MAX);
    const PixelAspectRatio ratio{horizontal, vertical};
    if (ratio.isSquare()) return std::nullopt;
    return ratio;
}

HdrMetadata hdrMetadataOf(const AVStream& stream) {
    HdrMetadata hdr;
    size_t size = 0;
    const uint8_t* data =
        av_stream_get_side_data(&stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
    // Side data shorter than the structure is ignored, since reading it through the cast would run
    // past its end.
    if (data && size >= sizeof(AVMasteringDisplayMetadata))
        hdr.masteringDisplay =
            displayOf(*reinterpret_cast<const AVMasteringDisplayMetadata*>(data));
    data = av_stream_get_side_data(&stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
    if (data && size >= sizeof(AVContentLightMetadata))
        hdr.contentLightLevel =
            lightLevelOf(*reinterpret_cast<const AVContentLightMetadata*>(data));
    return hdr;
}

HdrMetadata hdrMetadataOf(const AVFrame& frame) {
    HdrMetadata hdr;
    if (const AVFrameSideData* side =
            av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        side && side->size >= sizeof(AVMasteringDisplayMetadata))
        hdr.masteringDisplay =
            displayOf(*reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data));
    if (const AVFrameSideData* side =
            av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        side && side->size >= sizeof(AVContentLightMetadata))
        hdr.contentLightLevel =
            lightLevelOf(*reinterpret_cast<const AVContentLightMetadata*>(side->data));
    return hdr;
}

// Sends one packet of the stream at a time and asks for a picture after each, until one comes out,
// the decoder fails or the packet limit is reached. Reopening the file leaves the read position of
// the movie's own demuxer alone.
HdrMetadata firstPictureHdrMetadata(const MovieFile& movie, int index) {
    try {
        InputContext demuxer = movie.reopen();
        if (index < 0 || unsigned(index) >= demuxer->nb_streams) return {};
        for (unsigned i = 0; i < demuxer->nb_streams; ++i)
            if (int(i) != index) demuxer->streams[i]->discard = AVDISCARD_ALL;
        CodecContext decoder = openPlainDecoder(*demuxer->streams[index]->codecpar);
        Packet packet = allocatePacket();
        Frame frame = allocateFrame();
        if (!packet || !frame) return {};
        int sent = 0;
        bool draining = false;
        while (sent < packetsForFirstPicture) {
            if (!draining) {
                clearLoggedError();
                // End of file and a read error are treated alike: the null packet tells the
                // decoder to give out what it still holds.
                if (av_read_frame(demuxer.get(), packet.get()) < 0) {
                    draining = true;
                    avcodec_send_packet(decoder.get(), nullptr);
                } else {
                    const bool ours = packet->stream_index == index;
                    // A packet the decoder rejects is skipped, as a player would.
                    if (ours) avcodec_send_packet(decoder.get(), packet.get());
                    av_packet_unref(packet.get());
                    // Packets of other streams do not count towards the limit; one that the
                    // decoder rejects does.
                    if (!ours) continue;
                    ++sent;
                }
            }
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received >= 0) return hdrMetadataOf(*frame);
            // EAGAIN asks for another packet, which makes sense only before draining. The pass
            // that starts draining therefore returns here or with a picture, and the loop cannot
            // spin at the end of the file.
            if (received != AVERROR(EAGAIN) || draining) return {};
        }
    } catch (const PlatformError&) {
        // A stream that cannot be decoded here has no records to offer.
    }
    return {};
}

PictureMetadata pictureMetadataOf(const MovieFile& movie, int index) {
    AVFormatContext* context = movie.context.get();
    if (!context || index < 0 || unsigned(index) >= context->nb_streams) return {};
    AVStream& stream = *context->streams[index];
    PictureMetadata metadata;
    metadata.pixelAspectRatio = pixelAspectRatioOf(*context, stream);
    metadata.hdr = hdrMetadataOf(stream);
    // Most HDR10 files carry the records only in the bitstream; an SDR picture is not
    // decoded just to find none.
    const bool complete = metadata.hdr.masteringDisplay && metadata.hdr.contentLightLevel;
    if (!complete && isHdrTransfer(stream.codecpar->color_trc)) {
        const HdrMetadata pictured = firstPictureHdrMetadata(movie, index);
        // Only gaps are filled. If the container has a light level but no mastering display, the
        // picture supplies the display and the container's level stays.
        if (!metadata.hdr.masteringDisplay)
            metadata.hdr.masteringDisplay = pictured.masteringDisplay;
        if (!metadata.hdr.contentLightLevel)
            metadata.hdr.contentLightLevel = pictured.contentLightLevel;
    }
    return metadata;
}

// The stream owns the side data it allocates. When the second allocation fails, a mastering
// display added before it stays on the stream.
int addHdrSideData(AVStream& stream, const HdrMetadata& hdr) {
    if (const auto& display = hdr.masteringDisplay) {
        auto* metadata = reinterpret_cast<AVMasteringDisplayMetadata*>(av_stream_new_side_data(
            &stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
        if (!metadata) return AVERROR(ENOMEM);
        *metadata = AVMasteringDisplayMetadata{};
        for (size_t i = 0; i < 3; ++i) {
            metadata->display_primaries[i][0] =
                fixed(display->primaries[i].x, chromaticityDenominator);
            metadata->display_primaries[i][1] =
                fixed(display->primaries[i].y, chromaticityDenominator);
        }
        metadata->white_point[0] = fixed(display->whitePoint.x, chromaticityDenominator);
        metadata->white_point[1] = fixed(display->whitePoint.y, chromaticityDenominator);
        metadata->min_luminance = luminance(display->minLuminance);
        metadata->max_luminance = luminance(display->maxLuminance);
        // displayOf refuses a record unless both flags are set, so both are needed for it to be
        // read back.
        metadata->has_primaries = 1;
        metadata->has_luminance = 1;
    }
    if (const auto& level = hdr.contentLightLevel) {
        auto* metadata = reinterpret_cast<AVContentLightMetadata*>(av_stream_new_side_data(
            &stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
        if (!metadata) return AVERROR(ENOMEM);
        *metadata = AVContentLightMetadata{};
        // The level must fit 32 bits, as the cast keeps only the low ones.
        metadata->MaxCLL = static_cast<unsigned>(level->maxContentLightLevel);
        metadata->MaxFALL = static_cast<unsigned>(level->maxFrameAverageLightLevel);
    }
    return 0;
}

// A display with a green primary at (0.265, 0.69) and luminance from 0.0001 to 1000 gives
// "G(13250,34500)" and "L(10000000,1)", maximum first. Light levels are written as whole numbers
// without scaling.
std::string encoderHdrParameters(const HdrMetadata& hdr, bool x264) {
    std::string parameters;
    if (const auto& display = hdr.masteringDisplay) {
        // Green, blue, red: the order of the SEI message.
        parameters += std::string(x264 ? "mastering-display" : "master-display") + "=G" +
                      pair(display->primaries[1]) + "B" + pair(display->primaries[2]) + "R" +
                      pair(display->primaries[0]) + "WP" + pair(display->whitePoint) + "L(" +
                      std::to_string(steps(display->maxLuminance, luminanceStep)) + "," +
                      std::to_string(steps(display->minLuminance, luminanceStep)) + ")";
    }
    if (const auto& level = hdr.contentLightLevel) {
        // The separator is needed only after a mastering display; a light level alone must not
        // start with a colon.
        if (!parameters.empty()) parameters += ":";
        parameters += std::string(x264 ? "cll" : "max-cll") + "=" +
                      std::to_string(level->maxContentLightLevel) + "," +
                      std::to_string(level->maxFrameAverageLightLevel);
    }
    return parameters;
}

}  // namespace tavrino::media::ffmpeg
