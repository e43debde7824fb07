#pragma once

#include "media/asset.h"

namespace tavrino {

/// 16-bit signed little-endian interleaved PCM at the track's own rate: the form both
/// the WAV extraction and the AAC feed ask the reader for.
const media::PcmOutputSettings& pcmOutputSettings();

}  // namespace tavrino
