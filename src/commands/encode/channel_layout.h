#pragma once

#include <array>
#include <cstdint>

namespace tavrino {

/// Layout tags of the channel-layout record: (layout number << 16) | channel count.
inline constexpr uint32_t monoLayoutTag = 100u * 65536u + 1u;    // 6553601
inline constexpr uint32_t stereoLayoutTag = 101u * 65536u + 2u;  // 6619138

/// The 32-byte channel-layout record of an AAC track (little-endian): the mono tag when
/// the source has exactly one channel, the stereo tag otherwise; bitmap, description
/// count and the one channel description all zero.
std::array<uint8_t, 32> channelLayoutRecord(uint32_t sourceChannels);

}  // namespace tavrino
