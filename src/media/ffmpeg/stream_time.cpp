/*
 * Multiplies ticks by the base's numerator and keeps its denominator as the timescale: 5 ticks of
 * 1001/30000 become 5005/30000, with no rounding.
 */
#include "media/ffmpeg/stream_time.h"

#include <limits>

extern "C" {
#include <libavutil/avutil.h>
}

namespace tavrino::media::ffmpeg {

Time streamTime(int64_t ticks, AVRational timeBase) {
    if (ticks == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return Time::invalid();
    int64_t value = 0;
    if (__builtin_mul_overflow(ticks, int64_t(timeBase.num), &value)) return Time::invalid();
    return Time::make(value, timeBase.den);
}

}  // namespace tavrino::media::ffmpeg
