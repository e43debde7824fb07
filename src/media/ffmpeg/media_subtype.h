#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace tavrino::media::ffmpeg {

/// The four-character code a format description gives for a stream's coding format,
/// most significant byte first. Video keeps the container's own sample-entry tag when
/// it is a printable four-character code (avc1, hev1, apcn, ...); audio names the
/// coding format itself ('aac ', 'lpcm', ...), because its container tags ('mp4a',
/// 'sowt', ...) name the wrapping rather than the audio format. Codecs without a code
/// of their own get the first four letters of FFmpeg's codec name.
uint32_t mediaSubType(const AVCodecParameters& parameters);

}  // namespace tavrino::media::ffmpeg
