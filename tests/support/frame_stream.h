#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/little_endian.h"
#include "stream/frame_header.h"

// Frame streams in tests: building them for `encode` and taking apart what `decode` wrote.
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

/// One frame of a stream as read back.
struct StreamFrame {
    int64_t pts = 0;
    int32_t duration = 0;
    uint32_t length = 0;
    std::string payload;
};

/// A frame stream taken apart. `header` is null when the first line is not JSON;
/// `complete` is false when the bytes end inside a frame (the cut frame is left out).
struct ParsedStream {
    std::string headerLine;  // without its line feed
    Json header;
    std::vector<StreamFrame> frames;
    bool complete = true;

    /// The stream's bytes again: `header` written compactly, then every frame.
    std::string bytes() const {
        std::string out = header.dump() + "\n";
        for (const StreamFrame& frame : frames) out += frameBytes(frame.pts, frame.duration, {}, frame.length) + frame.payload;
        return out;
    }
};

/// Splits `bytes` as `decode` writes them; an input without a line feed is all header.
inline ParsedStream parseStream(const std::string& bytes) {
    ParsedStream stream;
    const size_t lineEnd = bytes.find('\n');
    stream.headerLine = bytes.substr(0, lineEnd);
    stream.header = Json::parse(stream.headerLine, nullptr, /*allow_exceptions=*/false);
    if (stream.header.is_discarded()) stream.header = nullptr;
    if (lineEnd == std::string::npos) return stream;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t at = lineEnd + 1;
    while (at < bytes.size()) {
        if (bytes.size() - at < FrameHeader::size) {
            stream.complete = false;
            break;
        }
        StreamFrame frame;
        frame.pts = static_cast<int64_t>(getLittleEndian<uint64_t>(data + at));
        frame.duration = static_cast<int32_t>(getLittleEndian<uint32_t>(data + at + 8));
        frame.length = getLittleEndian<uint32_t>(data + at + 12);
        at += FrameHeader::size;
        if (bytes.size() - at < frame.length) {
            stream.complete = false;
            break;
        }
        frame.payload = bytes.substr(at, frame.length);
        at += frame.length;
        stream.frames.push_back(std::move(frame));
    }
    return stream;
}

/// The little-endian field of a WAV file or frame header held in a string.
inline uint32_t little32(const std::string& bytes, size_t offset) {
    return getLittleEndian<uint32_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}
inline uint16_t little16(const std::string& bytes, size_t offset) {
    return getLittleEndian<uint16_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

}  // namespace tavrino::test
