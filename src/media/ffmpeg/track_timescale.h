#pragma once

#include <cstdint>

namespace tavrino::media::ffmpeg {

/// The longest step between two samples that an MPEG-4 or QuickTime track can hold, in
/// ticks of its timescale: the muxer refuses a packet duration above 2^31 - 1 and moves
/// a later sample whose distance reaches it.
inline constexpr int64_t largestTrackStep = INT32_MAX - 1;

/// The timescale of a movie's video track for frames timed in ticks of `timescale`
/// (1 to 2^31 - 1), chosen when the distance from the first frame to the second is
/// known (`firstStep` ticks; not positive when the movie has one frame of unknown
/// length). The frames' own timescale whenever steps up to 16 times the first fit in a
/// track sample, as for every usual rate. A larger timescale with long steps (a
/// nanosecond clock and frames seconds apart) cannot be kept; then the largest
/// timescale that still holds such steps and keeps the times seen exact: a divisor of
/// `timescale` when there is a usable one, else a multiple of the coarsest exact one,
/// and when no timescale that fits is exact, the largest that fits.
int32_t movieTrackTimescale(int32_t timescale, int64_t firstStep);

}  // namespace tavrino::media::ffmpeg
