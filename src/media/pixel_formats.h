#pragma once

#include <cstdint>

#include "media/format_description.h"

// Pixel format codes of the bi-planar 4:2:0 buffers that readers deliver and writers take.
namespace tavrino::media::pixel_format {

inline constexpr uint32_t nv12VideoRange = fourCharCode("420v");  // 875704438
inline constexpr uint32_t nv12FullRange = fourCharCode("420f");
inline constexpr uint32_t p010VideoRange = fourCharCode("x420");
inline constexpr uint32_t p010FullRange = fourCharCode("xf20");  // 2019963440

}  // namespace tavrino::media::pixel_format
