#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/decode/little_endian.h"

namespace tavrino::test {

/// One frame of a frame stream as the tests read it back.
struct StreamFrame {
    int64_t pts = 0;
    int32_t duration = 0;
    uint32_t length = 0;
    std::string payload;
};

/// A frame stream split into its header line (without the line feed) and its frames.
/// `complete` is false when the bytes end inside a frame.
struct ParsedStream {
    std::string header;
    std::vector<StreamFrame> frames;
    bool complete = true;
};

/// Splits `bytes` as written by `decode`; an empty input gives an empty header.
inline ParsedStream parseStream(const std::string& bytes) {
    ParsedStream stream;
    const size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string::npos) {
        stream.header = bytes;
        return stream;
    }
    stream.header = bytes.substr(0, lineEnd);
    size_t at = lineEnd + 1;
    while (at < bytes.size()) {
        if (bytes.size() - at < 16) {
            stream.complete = false;
            break;
        }
        StreamFrame frame;
        frame.pts = static_cast<int64_t>(littleEndian(bytes, at, 8));
        frame.duration = static_cast<int32_t>(static_cast<uint32_t>(littleEndian(bytes, at + 8, 4)));
        frame.length = static_cast<uint32_t>(littleEndian(bytes, at + 12, 4));
        at += 16;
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

}  // namespace tavrino::test
