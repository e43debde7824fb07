/*
 * Hands out one shared, read-only description of the PCM form, built on the first call and kept
 * until the process ends.
 */
#include "commands/pcm_format.h"

namespace tavrino {

const media::PcmOutputSettings& pcmOutputSettings() {
    static const media::PcmOutputSettings settings{
        .formatID = media::fourCharCode("lpcm"),
        .bitDepth = 16,
        .isFloat = false,
        .isBigEndian = false,
        .isNonInterleaved = false,
        .numberOfChannels = std::nullopt,
        .sampleRate = std::nullopt,
    };
    return settings;
}

}  // namespace tavrino
