#pragma once

#include "media/format_description.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavrino::media::ffmpeg {

/// The format description of a probed stream, from its codec parameters: media subtype
/// (see media_subtype.h); for video the coded size, the colour extensions (constants or
/// "CICP#<code>", none when unspecified), FullRangeVideo, and the decoder configuration
/// record ("hvcC", "avcC") under the sample-description atoms; for audio the basic
/// stream description (sample rate, channels).
FormatDescription describeStream(const AVStream& stream);

/// True when `format` is one of the JPEG-range YUV formats, whose samples are full range
/// whatever the colour range field says.
bool isFullRangeFormat(int format);

}  // namespace tavrino::media::ffmpeg
