#pragma once

#include <cstdint>

#include "media/sample.h"
#include "stream/frame_header.h"

namespace tavrino {

/// The frame header of a decoded sample whose payload is `length` bytes: presentation
/// time and duration in ticks of `timescale`, rounded half away from zero. The duration
/// is clamped to the signed 32-bit range and is 0 when the sample carries no numeric one.
FrameHeader frameHeaderFor(const media::Sample& sample, int32_t timescale, uint32_t length);

}  // namespace tavrino
