// The frame stream as `encode` reads it from standard input: the header line through
// readLine, the strict JSON parse, EncodeHeader, then frame headers and payloads until
// the stream ends or is refused. Input bytes reach the code through the system-call
// seam, in pieces whose sizes the input also chooses, with interruptions in between.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/descriptor_input.h"
#include "base/helper_error.h"
#include "base/system_calls.h"
#include "stream/encode_header.h"
#include "stream/frame_header.h"

namespace {

// The seam takes plain functions, so the stream they serve lives here.
struct Feed {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint8_t chunking = 0;  // low bits: largest piece per call; top bit: interrupt every other call
    unsigned calls = 0;
};
Feed feed;

ssize_t fuzzRead(int, void* buffer, size_t count) {
    ++feed.calls;
    if ((feed.chunking & 0x80) != 0 && feed.calls % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    size_t piece = feed.chunking & 0x7F;
    if (piece == 0) piece = count;
    size_t n = std::min({count, piece, feed.size - feed.at});
    std::memcpy(buffer, feed.data + feed.at, n);
    feed.at += n;
    return static_cast<ssize_t>(n);
}

ssize_t noWrite(int, const void*, size_t count) { return static_cast<ssize_t>(count); }

const tavrino::SystemCalls fuzzCalls{fuzzRead, noWrite};

// A payload buffer this size is plenty for the fuzzer's inputs; bigger frames are read in
// pieces so that a header may still claim a large picture without a large allocation.
constexpr size_t payloadChunk = 1 << 16;

/// readLine, checked to take exactly the line and its line feed and no byte more.
std::string readHeaderLine() {
    const uint8_t* end = feed.data + feed.size;
    const uint8_t* feedByte = std::find(feed.data, end, uint8_t{'\n'});
    const size_t lineBytes = static_cast<size_t>(feedByte - feed.data);
    try {
        std::string line = tavrino::readLine(0);
        if (line.size() != lineBytes || feed.at != std::min(lineBytes + 1, feed.size)) __builtin_trap();
        if (std::memcmp(line.data(), feed.data, lineBytes) != 0) __builtin_trap();
        return line;
    } catch (const tavrino::HelperError& error) {
        // Too long: refused at the first byte past the limit, without reading on.
        if (std::strcmp(error.what(), "stream header is too long") == 0 &&
            feed.at != tavrino::maxHeaderLineBytes + 1) {
            __builtin_trap();
        }
        throw;
    }
}

void readStream() {
    using namespace tavrino;
    const EncodeHeader header = EncodeHeader::fromJson(parseHeaderLine(readHeaderLine()));
    const int64_t expected = header.layout.payloadSize(header.width, header.height);
    if (expected <= 0 || header.timescale < 1) __builtin_trap();
    static std::vector<uint8_t> payload(payloadChunk);
    while (std::optional<FrameHeader> frame = FrameHeader::read(0)) {
        if (int64_t{frame->length} != expected) return;
        int64_t left = expected;
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, payloadChunk));
            const size_t got = readExactly(0, payload.data(), want);
            if (got > want) __builtin_trap();
            if (got < want) return;
            left -= static_cast<int64_t>(got);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    feed = Feed{data + 1, size - 1, 0, data[0], 0};
    tavrino::ScopedSystemCalls calls(fuzzCalls);
    try {
        readStream();
    } catch (const tavrino::HelperError&) {
    } catch (const nlohmann::json::exception&) {
        // Text that is not JSON (or a number it cannot hold) is reported with the
        // reader's own words, as the entry point does for every error of this kind.
    }
    if (feed.at > feed.size) __builtin_trap();
    return 0;
}
