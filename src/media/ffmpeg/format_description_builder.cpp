/*
 * Turns FFmpeg's codec parameters for one stream into a FormatDescription. The subtype is set for
 * every stream; video then gains its size, depth, colour extensions and decoder configuration
 * record, and audio its rate and channel count. Values the stream leaves unknown are mostly
 * omitted rather than reported as errors.
 */
#include "media/ffmpeg/format_description_builder.h"

#include <algorithm>

#include "media/color_table.h"
#include "media/ffmpeg/media_subtype.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// Shortest records that hold the fixed fields of ISO/IEC 14496-15 configurations.
constexpr int hevcRecordMinimum = 23;
constexpr int avcRecordMinimum = 7;

void addColor(FormatDescription& description, std::string_view key, ColorAspect aspect, int code) {
    const ColorCode& color = colorByCode(aspect, code);
    // An extension already present under this key is kept, as emplace does not overwrite.
    if (!color.none()) description.extensions.emplace(key, std::string(color.name));
}

void addConfigurationRecord(FormatDescription& description, const AVCodecParameters& parameters) {
    const uint8_t* data = parameters.extradata;
    const int size = parameters.extradata_size;
    // A configuration record starts with version byte 1. Extradata in start-code form begins with
    // 0 (00 00 00 01), so it is not stored as a record.
    if (!data || size < 1 || data[0] != 1) return;
    const char* atom = nullptr;
    // Each codec is held to its own minimum: 10 bytes can pass for H.264 but not for HEVC, and any
    // other codec leaves the atom null.
    if (parameters.codec_id == AV_CODEC_ID_HEVC && size >= hevcRecordMinimum) atom = "hvcC";
    if (parameters.codec_id == AV_CODEC_ID_H264 && size >= avcRecordMinimum) atom = "avcC";
    if (!atom) return;
    AtomDictionary atoms;
    atoms.emplace(atom, Bytes(data, data + size));
    description.extensions.emplace(extension::sampleDescriptionExtensionAtoms, std::move(atoms));
}

void describeVideo(FormatDescription& description, const AVCodecParameters& parameters) {
    description.width = parameters.width;
    description.height = parameters.height;
    // The coded depth: what the bitstream declares, else what the decoder's pictures hold.
    if (parameters.bits_per_raw_sample > 0) {
        description.bitsPerComponent = parameters.bits_per_raw_sample;
    } else if (const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format))) {
        // Taken from the first component, so 8 for yuv420p and 10 for yuv420p10. An unknown format
        // has no descriptor, and the depth then keeps its default.
        description.bitsPerComponent = format->comp[0].depth;
    }
    addColor(description, extension::colorPrimaries, ColorAspect::primaries, parameters.color_primaries);
    addColor(description, extension::transferFunction, ColorAspect::transfer, parameters.color_trc);
    addColor(description, extension::yCbCrMatrix, ColorAspect::matrix, parameters.color_space);
    // Either sign is enough: a YUVJ format counts as full range even when the range field is
    // unspecified.
    const bool fullRange = parameters.color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(parameters.format);
    // Stored when false too, unlike the colour keys, which are absent when there is nothing to
    // name.
    description.extensions.emplace(extension::fullRangeVideo, fullRange);
    addConfigurationRecord(description, parameters);
}

}  // namespace

bool isFullRangeFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

FormatDescription describeStream(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    FormatDescription description;
    description.mediaSubType = mediaSubType(parameters);
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) describeVideo(description, parameters);
    // One known value is enough: 48000 Hz with 0 channels still gives a description, with the
    // channel count left at 0. Clamping at 0 keeps a negative count from becoming a huge unsigned
    // one.
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO && (parameters.sample_rate > 0 || parameters.ch_layout.nb_channels > 0))
        description.audio = AudioStreamDescription{double(parameters.sample_rate),
                                                   uint32_t(std::max(parameters.ch_layout.nb_channels, 0))};
    return description;
}

}  // namespace tavrino::media::ffmpeg
