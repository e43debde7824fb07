#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/json.h"
#include "stream/frame_header.h"

namespace tavrino::test {

/// A stream header line for `encode`: the tag, the size and whatever `extra` adds.
inline std::string headerLine(int64_t width, int64_t height, const Json& extra = Json::object()) {
    Json header = extra;
    header["stream"] = "tavrino-media/1";
    header["width"] = width;
    header["height"] = height;
    return header.dump() + "\n";
}

/// One frame: its 16-byte header (length = payload size unless given) and payload.
inline std::string frameBytes(int64_t pts, int32_t duration, const std::vector<uint8_t>& payload,
                              int64_t length = -1) {
    const FrameHeader header(pts, duration, static_cast<uint32_t>(length < 0 ? int64_t(payload.size()) : length));
    const auto data = header.data();
    std::string bytes(data.begin(), data.end());
    bytes.append(payload.begin(), payload.end());
    return bytes;
}

/// A payload of `size` bytes with a recognisable pattern that depends on `seed`.
inline std::vector<uint8_t> patternPayload(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 37u + i * 11u + (i >> 7));
    return bytes;
}

}  // namespace tavrino::test
