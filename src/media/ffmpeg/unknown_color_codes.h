#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/frame.h>
}

namespace tavrino::media::ffmpeg {

/// Some of FFmpeg's readers copy a colour code from the file into the stream's or the
/// picture's fields without checking it (Matroska's Colour elements; AV1's sequence
/// header through libdav1d), so a field may hold a number that names no primaries,
/// transfer, matrix or range. Such a code says no more than "unspecified", and these
/// make it so, before anything reads the field as the enumeration it is declared as.
void forgetUnknownColorCodes(AVCodecParameters& parameters);
void forgetUnknownColorCodes(AVFrame& frame);

}  // namespace tavrino::media::ffmpeg
