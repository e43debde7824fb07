#pragma once

#include <string>

#include "media/video_codecs.h"

namespace tavrino {

/// The codec option as messages name it: "h264" → "H264", "hevc" → "HEVC", the codec
/// table's label; a name outside the table in capitals.
inline std::string codecLabel(std::string codec) {
    if (const media::VideoCodec* row = media::videoCodecNamed(codec)) return std::string(row->label);
    for (char& c : codec) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return codec;
}

}  // namespace tavrino
