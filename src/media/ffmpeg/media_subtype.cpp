/*
 * Picks a four-character code for a stream by trying sources in order until one answers. Video
 * starts with its container tag and, for ProRes, the profile; after that come the codec table, the
 * PCM range, the tag of streams that are not video, and finally the codec's name. Zero means "no
 * code" between these steps, which lets each fall through to the next.
 */
#include "media/ffmpeg/media_subtype.h"

#include <array>
#include <string_view>

#include "media/format_description.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

struct CodecCode {
    AVCodecID codec;
    uint32_t code;
};

// ProRes is absent because its code depends on the profile, which mediaSubType handles before
// searching here.
constexpr std::array codecCodes{
    CodecCode{AV_CODEC_ID_H264, fourCharCode("avc1")},  CodecCode{AV_CODEC_ID_HEVC, fourCharCode("hvc1")},
    CodecCode{AV_CODEC_ID_AV1, fourCharCode("av01")},   CodecCode{AV_CODEC_ID_VP9, fourCharCode("vp09")},
    CodecCode{AV_CODEC_ID_VP8, fourCharCode("vp08")},   CodecCode{AV_CODEC_ID_MPEG4, fourCharCode("mp4v")},
    CodecCode{AV_CODEC_ID_MJPEG, fourCharCode("jpeg")}, CodecCode{AV_CODEC_ID_MPEG2VIDEO, fourCharCode("mp2v")},
    CodecCode{AV_CODEC_ID_MPEG1VIDEO, fourCharCode("mp1v")}, CodecCode{AV_CODEC_ID_H263, fourCharCode("h263")},
    CodecCode{AV_CODEC_ID_AAC, fourCharCode("aac ")},   CodecCode{AV_CODEC_ID_AAC_LATM, fourCharCode("aac ")},
    CodecCode{AV_CODEC_ID_MP3, fourCharCode(".mp3")},   CodecCode{AV_CODEC_ID_MP2, fourCharCode(".mp2")},
    CodecCode{AV_CODEC_ID_MP1, fourCharCode(".mp1")},   CodecCode{AV_CODEC_ID_AC3, fourCharCode("ac-3")},
    CodecCode{AV_CODEC_ID_EAC3, fourCharCode("ec-3")},  CodecCode{AV_CODEC_ID_ALAC, fourCharCode("alac")},
    CodecCode{AV_CODEC_ID_FLAC, fourCharCode("flac")},  CodecCode{AV_CODEC_ID_OPUS, fourCharCode("opus")},
    CodecCode{AV_CODEC_ID_AMR_NB, fourCharCode("samr")}, CodecCode{AV_CODEC_ID_AMR_WB, fourCharCode("sawb")},
    CodecCode{AV_CODEC_ID_PCM_ALAW, fourCharCode("alaw")}, CodecCode{AV_CODEC_ID_PCM_MULAW, fourCharCode("ulaw")},
};

// ProRes sample entries by profile, proxy to XQ.
constexpr std::array<uint32_t, 6> proResCodes{fourCharCode("apco"), fourCharCode("apcs"), fourCharCode("apcn"),
                                              fourCharCode("apch"), fourCharCode("ap4h"), fourCharCode("ap4x")};

bool isPrintable(uint32_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// FFmpeg stores tags with the first character in the lowest byte.
uint32_t containerCode(uint32_t tag) {
    uint32_t code = 0;
    // Reverses the byte order: the tag 0x31637661 yields 'a', 'v', 'c', '1' in turn and so becomes
    // 0x61766331.
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = (tag >> (8 * i)) & 0xFF;
        // One unprintable byte rejects the whole tag, which also covers a tag of 0.
        if (!isPrintable(byte)) return 0;
        code = (code << 8) | byte;
    }
    return code;
}

// Relies on FFmpeg numbering its PCM codecs in one block below the ADPCM ones. A-law and mu-law
// fall inside it too, so the table must be searched first for them to keep their own codes.
bool isPcm(AVCodecID codec) { return codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT; }

uint32_t codeFromName(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    std::string_view name = descriptor ? descriptor->name : "none";
    uint32_t code = 0;
    // Short names are padded with spaces, so "gif" becomes 'gif '.
    for (size_t i = 0; i < 4; ++i) code = (code << 8) | uint8_t(i < name.size() ? name[i] : ' ');
    return code;
}

}  // namespace

uint32_t mediaSubType(const AVCodecParameters& parameters) {
    const AVCodecID codec = parameters.codec_id;
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
        // Comes before the table so that an HEVC track tagged hev1 keeps that code instead of
        // getting the table's hvc1.
        if (const uint32_t code = containerCode(parameters.codec_tag)) return code;
        if (codec == AV_CODEC_ID_PRORES) {
            const int profile = parameters.profile;
            // Profile 3 gives apch; an unknown profile is negative in FFmpeg and, like one past
            // the table's end, falls back to apcn.
            return profile >= 0 && profile < int(proResCodes.size()) ? proResCodes[size_t(profile)]
                                                                      : fourCharCode("apcn");
        }
    }
    for (const CodecCode& entry : codecCodes)
        if (entry.codec == codec) return entry.code;
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO && isPcm(codec)) return fourCharCode("lpcm");
    // Video is left out because its tag was already tried above and gave 0.
    if (parameters.codec_type != AVMEDIA_TYPE_VIDEO)
        if (const uint32_t code = containerCode(parameters.codec_tag)) return code;
    return codeFromName(codec);
}

}  // namespace tavrino::media::ffmpeg
