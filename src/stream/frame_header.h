#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tavrino {

/// The 16-byte little-endian header before every frame payload.
struct FrameHeader {
    static constexpr size_t size = 16;

    int64_t pts = 0;
    int32_t duration = 0;
    uint32_t length = 0;

    FrameHeader() = default;
    FrameHeader(int64_t pts_, int32_t duration_, uint32_t length_)
        : pts(pts_), duration(duration_), length(length_) {}

    std::array<uint8_t, size> data() const;

    /// Reads one header from `descriptor`: none at a clean end of stream, HelperError
    /// "truncated frame header" after 1 to 15 bytes, "read failed: ..." on errors.
    static std::optional<FrameHeader> read(int descriptor);

    bool operator==(const FrameHeader&) const = default;
};

/// `ticks` clamped to the signed 32-bit range, as frame durations are written.
int32_t clampDuration(int64_t ticks);

}  // namespace tavrino
