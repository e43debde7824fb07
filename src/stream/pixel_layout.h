#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavrino {

/// One plane of a packed payload: `rows` rows of exactly `rowBytes` bytes.
struct PlaneGeometry {
    int64_t rowBytes = 0;
    int64_t rows = 0;
};

/// A frame-stream pixel layout: bi-planar 4:2:0, "nv12" (8-bit) or "p010le" (10-bit in
/// the upper bits of 16-bit little-endian words).
struct PixelLayout {
    std::string name;
    /// Pixel format code of buffers in this layout (video- or full-range variant).
    uint32_t fourCC = 0;
    int64_t bytesPerSample = 1;

    /// The layout named `name` ("nv12" or "p010le", exact); raises HelperError
    /// "unsupported frame format <name>; use nv12 or p010le" otherwise.
    static PixelLayout forStream(const std::string& name, bool fullRange);

    /// Luma plane, then interleaved chroma plane. The caller guarantees that the sizes
    /// fit (see `checkFrameSize`).
    std::array<PlaneGeometry, 2> planes(int64_t width, int64_t height) const;
    int64_t payloadSize(int64_t width, int64_t height) const;
    /// Raises HelperError when a `width` x `height` payload cannot be carried by one
    /// frame (plane arithmetic past 64 bits, or more than a 32-bit frame length).
    void checkFrameSize(int64_t width, int64_t height) const;
};

}  // namespace tavrino
