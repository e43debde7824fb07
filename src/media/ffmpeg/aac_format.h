#pragma once

#include <algorithm>
#include <array>

namespace tavrino::media::ffmpeg {

/// The sample rates an AAC stream can signal.
inline constexpr std::array<int, 13> aacSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                       22050, 16000, 12000, 11025, 8000,  7350};

/// Sample frames in one AAC frame.
inline constexpr int aacFrameSize = 1024;

inline bool isAacSampleRate(int rate) {
    return std::find(aacSampleRates.begin(), aacSampleRates.end(), rate) != aacSampleRates.end();
}

}  // namespace tavrino::media::ffmpeg
