#include "stream/pixel_layout.h"

#include <limits>

#include "base/helper_error.h"
#include "media/pixel_formats.h"

namespace tavrino {

PixelLayout PixelLayout::forStream(const std::string& name, bool fullRange) {
    namespace format = media::pixel_format;
    if (name == "nv12") {
        return {name, fullRange ? format::nv12FullRange : format::nv12VideoRange, 1};
    }
    if (name == "p010le") {
        return {name, fullRange ? format::p010FullRange : format::p010VideoRange, 2};
    }
    throw HelperError("unsupported frame format " + name + "; use nv12 or p010le");
}

std::array<PlaneGeometry, 2> PixelLayout::planes(int64_t width, int64_t height) const {
    // Chroma covers 2x2 blocks; an odd edge still gets its own (incomplete) block.
    return {{
        {width * bytesPerSample, height},
        {((width + 1) / 2) * 2 * bytesPerSample, (height + 1) / 2},
    }};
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
    int64_t lumaRow = 0, luma = 0, chromaRow = 0, chroma = 0, total = 0;
    if (__builtin_mul_overflow(width, bytesPerSample, &lumaRow) ||
        __builtin_mul_overflow(lumaRow, height, &luma) ||
        __builtin_mul_overflow((width / 2) + (width % 2), 2 * bytesPerSample, &chromaRow) ||
        __builtin_mul_overflow(chromaRow, (height / 2) + (height % 2), &chroma) ||
        __builtin_add_overflow(luma, chroma, &total)) {
        refuse();
    }
    if (total > int64_t{std::numeric_limits<uint32_t>::max()}) refuse();
}

}  // namespace tavrino
