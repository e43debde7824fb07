#pragma once

#include <cstdint>
#include <vector>

#include "commands/decode/frame_packer.h"
#include "media/asset.h"
#include "media/time.h"

namespace tavrino {

/// The order in which the pictures of `moments` are fetched: by time (equal moments in
/// the order given), so that one pass of the reader serves them.
std::vector<size_t> fetchOrder(const std::vector<media::Time>& moments);

/// Writes one frame per moment, in the order of `moments`, each the picture `reader`
/// gives for it, until all are out or `maxFrames` (when positive) are. Pictures are
/// fetched in time order and written as soon as every moment before them in the list
/// is; a picture that comes early waits, up to `heldBytes` of them and never more than
/// a few. Once one would not fit, the rest are fetched in the order given (the reader
/// seeks back where it must). A caught signal stops it before the next frame; a reader
/// failure raises "video decode failed: <reason>".
void writeMomentFrames(media::MomentReader& reader, const std::vector<media::Time>& moments, bool keyFrames,
                       FramePacker& packer, int32_t timescale, int64_t maxFrames, size_t heldBytes);

}  // namespace tavrino
