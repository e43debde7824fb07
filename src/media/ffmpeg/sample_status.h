#pragma once

#include <cstdint>

namespace tavrino::media::ffmpeg {

/// Results of `Sample::copyDataBytes`.
inline constexpr int32_t copySucceeded = 0;
/// The requested range lies outside the sample's data.
inline constexpr int32_t copyOutOfRange = -1;

}  // namespace tavrino::media::ffmpeg
