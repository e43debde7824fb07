#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "commands/decode/frame_packer.h"
#include "media/asset.h"
#include "media/time.h"

namespace tavrino {

/// The order in which the pictures of `moments` are fetched: by time (equal moments in
/// the order given), so that one pass of the reader serves them.
std::vector<size_t> fetchOrder(const std::vector<media::Time>& moments);

/// The first `count` moments, in time order, cut into passes: each pass the moments
/// `reader` reaches one after the other by decoding on, a seek to a key frame between
/// one pass and the next.
std::vector<std::vector<size_t>> momentPasses(media::MomentReader& reader, const std::vector<media::Time>& moments,
                                              size_t count);

/// Another reader of the same track and settings, one that decodes on its caller's
/// thread only; raises HelperError when it cannot be made.
using MomentReaderMaker = std::function<std::unique_ptr<media::MomentReader>()>;

/// Writes one frame per moment, in the order of `moments`, each the picture `reader`
/// gives for it, until all are out or `maxFrames` (when positive) are.
///
/// Moments listed in time order that take more than one pass are fetched by several
/// readers from `makeReader` at once, a pass each, on the cores. Otherwise `reader`
/// fetches them in time order and each is written as soon as every moment before it in
/// the list is; a picture that comes early waits, up to `heldBytes` of them and never
/// more than a few. Once one would not fit, the rest are fetched in the order given (the
/// reader seeks back where it must). A caught signal stops it before the next frame; a
/// reader failure raises "video decode failed: <reason>".
void writeMomentFrames(media::MomentReader& reader, const MomentReaderMaker& makeReader,
                       const std::vector<media::Time>& moments, bool keyFrames, FramePacker& packer, int32_t timescale,
                       int64_t maxFrames, size_t heldBytes);

}  // namespace tavrino
