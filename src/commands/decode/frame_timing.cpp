#include "commands/decode/frame_timing.h"

#include <limits>

namespace tavrino {
namespace {

int32_t durationTicks(media::Time duration, int32_t timescale) {
    if (!duration.isNumeric()) return 0;
    const media::Time converted = duration.convertScale(timescale);
    // A conversion that leaves 64 bits is still far past the 32-bit range: clamp it by sign.
    if (!converted.isNumeric())
        return duration.value < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    return clampDuration(converted.value);
}

}  // namespace

FrameHeader frameHeaderFor(const media::Sample& sample, int32_t timescale, uint32_t length) {
    // The presentation time goes out as converted, valid or not: the stream has no way
    // to say "no time", and the decoder always stamps its pictures.
    const int64_t pts = sample.presentationTime().convertScale(timescale).value;
    return FrameHeader(pts, durationTicks(sample.duration(), timescale), length);
}

}  // namespace tavrino
