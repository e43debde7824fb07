/*
 * Works out how many bytes a frame of a given size takes in the stream, plane by plane.
 * `forStream` looks a format name up once and keeps the table row in the layout; the size methods
 * read the plane shapes through that pointer, so they cannot be used on a default-made layout,
 * where it is null. `checkFrameSize` has to pass before `planes` or `payloadSize` sees an
 * arbitrary size, because those two multiply unchecked.
 */
#include "stream/pixel_layout.h"

#include <limits>

#include "base/helper_error.h"

namespace tavrino {
namespace {

// Positions along one edge of `length` pixels with one position every 2^shift pixels: an
// incomplete block at an odd edge still gets its own.
int64_t positions(int64_t length, int shift) { return (length >> shift) + ((length & ((1 << shift) - 1)) != 0); }

}  // namespace

PixelLayout PixelLayout::forStream(const std::string& name, bool fullRange) {
    const media::FrameFormat* format = media::frameFormatNamed(name);
    if (format == nullptr) throw HelperError("unsupported frame format " + name + "; use " + names());
    return {name, format->code(fullRange), format->bytesPerSample, format};
}

std::string PixelLayout::names() {
    std::string list;
    for (const media::FrameFormat& format : media::frameFormats()) {
        if (!list.empty()) list += ", ";
        list += format.name;
    }
    return list;
}

PlaneGeometries PixelLayout::planes(int64_t width, int64_t height) const {
    PlaneGeometries geometries;
    geometries.count = static_cast<size_t>(format->planeCount);
    for (size_t plane = 0; plane < geometries.count; ++plane) {
        const media::PlaneShape& shape = format->planes[plane];
        // With both shifts 1, two components and 1-byte samples, a 5x3 frame gives (2 + 1) * 2 = 6
        // bytes in each of 1 + 1 = 2 rows.
        geometries.items[plane] = {positions(width, shape.widthShift) * shape.components * bytesPerSample,
                                   positions(height, shape.heightShift)};
    }
    return geometries;
}

int64_t PixelLayout::payloadSize(int64_t width, int64_t height) const {
    int64_t size = 0;
    for (const PlaneGeometry& plane : planes(width, height)) size += plane.rowBytes * plane.rows;
    return size;
}

void PixelLayout::checkFrameSize(int64_t width, int64_t height) const {
    // The same arithmetic as `planes`, each step checked, so that no size is ever
    // computed with a wrapped value.
    const auto refuse = [&] {
        throw HelperError("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                          " is too large for the frame stream");
    };
    int64_t total = 0;
    for (int plane = 0; plane < format->planeCount; ++plane) {
        const media::PlaneShape& shape = format->planes[plane];
        int64_t row = 0, bytes = 0;
        // The chain stops at the first overflow, so a wrapped `row` or `bytes` never feeds the
        // next step.
        if (__builtin_mul_overflow(positions(width, shape.widthShift), int64_t{shape.components} * bytesPerSample,
                                   &row) ||
            __builtin_mul_overflow(row, positions(height, shape.heightShift), &bytes) ||
            __builtin_add_overflow(total, bytes, &total)) {
            refuse();
        }
    }
    // 4294967295 bytes still pass; one more would not fit the `length` field of the frame header.
    if (total > int64_t{std::numeric_limits<uint32_t>::max()}) refuse();
}

}  // namespace tavrino
