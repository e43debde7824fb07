#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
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

/// A frame stream taken apart: the header object and every frame with its payload.
struct ParsedStream {
    Json header;
    std::vector<std::pair<FrameHeader, std::string>> frames;

    /// The stream's bytes again (header written compactly, then every frame).
    std::string bytes() const {
        std::string out = header.dump() + "\n";
        for (const auto& [frame, payload] : frames) {
            const auto data = frame.data();
            out.append(data.begin(), data.end());
            out += payload;
        }
        return out;
    }
};

/// Splits a stream as `decode` writes it; throws on a malformed one.
inline ParsedStream parseStream(const std::string& bytes) {
    ParsedStream stream;
    const size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string::npos) throw std::runtime_error("no header line");
    stream.header = Json::parse(bytes.substr(0, lineEnd));
    size_t at = lineEnd + 1;
    while (at < bytes.size()) {
        if (bytes.size() - at < FrameHeader::size) throw std::runtime_error("cut frame header");
        FrameHeader frame;
        std::memcpy(&frame.pts, bytes.data() + at, 8);
        std::memcpy(&frame.duration, bytes.data() + at + 8, 4);
        std::memcpy(&frame.length, bytes.data() + at + 12, 4);
        at += FrameHeader::size;
        if (bytes.size() - at < frame.length) throw std::runtime_error("cut payload");
        stream.frames.emplace_back(frame, bytes.substr(at, frame.length));
        at += frame.length;
    }
    return stream;
}

}  // namespace tavrino::test
