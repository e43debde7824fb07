#pragma once

#include <string>

namespace tavrino {

/// The codec option as messages name it: "h264" → "H264", "hevc" → "HEVC".
inline std::string codecLabel(std::string codec) {
    for (char& c : codec) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return codec;
}

}  // namespace tavrino
