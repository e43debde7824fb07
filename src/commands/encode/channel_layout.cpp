/*
 * Serialises the layout tag for a channel count into a fixed-size record.
 */
#include "commands/encode/channel_layout.h"

#include <cstddef>

namespace tavrino {

std::array<uint8_t, 32> channelLayoutRecord(uint32_t sourceChannels) {
    const uint32_t tag = sourceChannels == 1 ? monoLayoutTag : stereoLayoutTag;
    std::array<uint8_t, 32> record{};
    // Lowest byte first: stereo's 0x00650002 becomes 02 00 65 00.
    for (size_t i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(tag >> (8 * i));
    return record;
}

}  // namespace tavrino
