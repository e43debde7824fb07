#pragma once

#include <cstdint>

#include "media/time.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace tavrino::media::ffmpeg {

/// `ticks` of a stream time base as a Time whose timescale is the base's denominator, so
/// that every tick stays exact; invalid for AV_NOPTS_VALUE, a bad base or an overflow.
Time streamTime(int64_t ticks, AVRational timeBase);

}  // namespace tavrino::media::ffmpeg
