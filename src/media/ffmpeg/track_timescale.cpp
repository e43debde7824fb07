#include "media/ffmpeg/track_timescale.h"

#include <algorithm>
#include <numeric>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// Room for later steps longer than the first (a slide show, a paused capture).
constexpr int64_t stepHeadroom = 16;
// A divisor this much coarser than what fits is a poor grid for later times that were
// not multiples of the first step; a multiple of the exact grid serves them better.
constexpr int64_t coarsestUsefulDivisor = 1000;

}  // namespace

int32_t movieTrackTimescale(int32_t timescale, int64_t firstStep) {
    const int64_t ticksPerSecond = std::max<int32_t>(timescale, 1);
    // A lone frame of unknown length is taken to last a second.
    const int64_t step = firstStep > 0 ? firstStep : ticksPerSecond;
    if (step <= largestTrackStep / stepHeadroom) return static_cast<int32_t>(ticksPerSecond);

    // The largest timescale whose track holds steps of `stepHeadroom` times the first.
    const int64_t fits =
        std::max<int64_t>(av_rescale_rnd(largestTrackStep, ticksPerSecond, step, AV_ROUND_DOWN) / stepHeadroom, 1);
    // Every time seen so far (0 and `step` after the start) is a whole number of ticks in
    // a timescale that is a multiple of this one.
    const int64_t common = std::gcd(ticksPerSecond, step);
    const int64_t exact = ticksPerSecond / common;
    if (exact > fits) return static_cast<int32_t>(fits);

    // Divisors of the frames' timescale that are multiples of `exact` keep every time on
    // a grid of the frames' own ticks exact, not only the times seen.
    int64_t divisor = exact;
    for (int64_t k = 1; k * k <= common; ++k) {
        if (common % k != 0) continue;
        for (const int64_t factor : {k, common / k}) {
            if (exact * factor <= fits) divisor = std::max(divisor, exact * factor);
        }
    }
    if (divisor * coarsestUsefulDivisor >= fits) return static_cast<int32_t>(divisor);
    return static_cast<int32_t>(fits / exact * exact);
}

}  // namespace tavrino::media::ffmpeg
