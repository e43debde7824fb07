#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "media/format_description.h"

// Pixel format codes of the bi-planar 4:2:0 buffers that readers deliver and writers take.
namespace tavrino::media::pixel_format {

inline constexpr uint32_t nv12VideoRange = fourCharCode("420v");  // 875704438
inline constexpr uint32_t nv12FullRange = fourCharCode("420f");
inline constexpr uint32_t p010VideoRange = fourCharCode("x420");
inline constexpr uint32_t p010FullRange = fourCharCode("xf20");  // 2019963440

}  // namespace tavrino::media::pixel_format

namespace tavrino::media {

/// What the samples of a frame format are.
enum class SampleModel {
    yuv,   // luma and two chroma components, in the source's own matrix and range
    gray,  // luma alone, in the source's own range
    rgb,   // red, green and blue (and alpha), always full range
};

/// One plane of a frame format: `components` samples side by side per position, and a
/// position every 2^`widthShift` pixels across and every 2^`heightShift` rows down.
struct PlaneShape {
    int components = 0;
    int widthShift = 0;
    int heightShift = 0;
};

/// One row of the frame-format table: everything the stream, the converters and the
/// packers need to know of a layout. `name` is also the FFmpeg name of the same layout,
/// so the FFmpeg layer finds its pixel format from it and the ffmpeg tool's
/// `-pix_fmt <name>` gives the same bytes.
struct FrameFormat {
    std::string_view name;
    /// Pixel format codes of buffers in this layout, video range and full range (the
    /// same code twice for RGB, which is always full range).
    uint32_t videoRangeCode = 0;
    uint32_t fullRangeCode = 0;
    SampleModel model = SampleModel::yuv;
    /// Bytes of one sample and the bits of it that carry the value.
    int bytesPerSample = 1;
    int bitDepth = 8;
    bool floatingPoint = false;
    int planeCount = 0;
    std::array<PlaneShape, 4> planes{};

    uint32_t code(bool fullRange) const { return fullRange ? fullRangeCode : videoRangeCode; }
    bool isFullRangeCode(uint32_t code) const { return code == fullRangeCode; }
    /// Width of the chroma subsampling, 1 (4:4:4), 2 (4:2:2, 4:2:0); 1 for RGB and gray.
    int chromaWidthDivisor() const { return planeCount > 1 ? 1 << planes[1].widthShift : 1; }
    int chromaHeightDivisor() const { return planeCount > 1 ? 1 << planes[1].heightShift : 1; }
};

/// Every frame format, in the order the documentation lists them.
std::span<const FrameFormat> frameFormats();
/// The format of that exact (lower-case) name, or null.
const FrameFormat* frameFormatNamed(std::string_view name);
/// The format one of whose codes is `code`, or null.
const FrameFormat* frameFormatWithCode(uint32_t code);

}  // namespace tavrino::media
