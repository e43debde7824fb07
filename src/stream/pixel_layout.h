#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/pixel_formats.h"

namespace tavrino {

/// One plane of a packed payload: `rows` rows of exactly `rowBytes` bytes.
struct PlaneGeometry {
    int64_t rowBytes = 0;
    int64_t rows = 0;
};

/// The planes of one payload, in stream order (at most four).
struct PlaneGeometries {
    std::array<PlaneGeometry, 4> items{};
    size_t count = 0;

    size_t size() const { return count; }
    const PlaneGeometry& operator[](size_t plane) const { return items[plane]; }
    const PlaneGeometry* begin() const { return items.data(); }
    const PlaneGeometry* end() const { return items.data() + count; }
};

/// A frame-stream pixel layout: one row of the frame-format table (media/pixel_formats.h)
/// with the range of its samples.
struct PixelLayout {
    std::string name;
    /// Pixel format code of buffers in this layout (video- or full-range variant).
    uint32_t fourCC = 0;
    int64_t bytesPerSample = 1;
    const media::FrameFormat* format = nullptr;

    /// The layout named `name` (exact, lower case); raises HelperError
    /// "unsupported frame format <name>; use nv12, p010le, ..." (every name) otherwise.
    static PixelLayout forStream(const std::string& name, bool fullRange);
    /// The names `forStream` takes, comma separated, for messages and usage.
    static std::string names();

    /// The planes in stream order. The caller guarantees that the sizes fit (see
    /// `checkFrameSize`).
    PlaneGeometries planes(int64_t width, int64_t height) const;
    int64_t payloadSize(int64_t width, int64_t height) const;
    /// Raises HelperError when a `width` x `height` payload cannot be carried by one
    /// frame (plane arithmetic past 64 bits, or more than a 32-bit frame length).
    void checkFrameSize(int64_t width, int64_t height) const;
    /// Whether the samples are red, green and blue (always full range).
    bool isRgb() const { return format->model == media::SampleModel::rgb; }
};

}  // namespace tavrino
