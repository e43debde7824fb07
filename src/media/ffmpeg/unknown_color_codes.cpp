#include "media/ffmpeg/unknown_color_codes.h"

#include <cstring>
#include <type_traits>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// The number a field holds, read as bytes: reading it as its enumeration is undefined
// when no enumerator has that value.
template <typename Enum>
int codeIn(const Enum& field) {
    std::underlying_type_t<Enum> code;
    std::memcpy(&code, &field, sizeof code);
    return static_cast<int>(code);
}

// Sets `field` to `unspecified` unless it holds a code below `count` that `named` has a
// name for (the enumerations have gaps).
template <typename Enum, typename Name>
void keepKnown(Enum& field, int count, Name named, Enum unspecified) {
    const int code = codeIn(field);
    if (code < 0 || code >= count || named(static_cast<Enum>(code)) == nullptr) field = unspecified;
}

template <typename Holder>
void forgetUnknown(Holder& holder, AVColorPrimaries Holder::*primaries, AVColorTransferCharacteristic Holder::*transfer,
                   AVColorSpace Holder::*matrix, AVColorRange Holder::*range) {
    keepKnown(holder.*primaries, AVCOL_PRI_NB, av_color_primaries_name, AVCOL_PRI_UNSPECIFIED);
    keepKnown(holder.*transfer, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED);
    keepKnown(holder.*matrix, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED);
    keepKnown(holder.*range, AVCOL_RANGE_NB, av_color_range_name, AVCOL_RANGE_UNSPECIFIED);
}

}  // namespace

void forgetUnknownColorCodes(AVCodecParameters& parameters) {
    forgetUnknown(parameters, &AVCodecParameters::color_primaries, &AVCodecParameters::color_trc,
                  &AVCodecParameters::color_space, &AVCodecParameters::color_range);
}

void forgetUnknownColorCodes(AVFrame& frame) {
    forgetUnknown(frame, &AVFrame::color_primaries, &AVFrame::color_trc, &AVFrame::colorspace, &AVFrame::color_range);
}

}  // namespace tavrino::media::ffmpeg
