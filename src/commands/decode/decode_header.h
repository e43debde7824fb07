#pragma once

#include "base/json.h"
#include "commands/inspect/asset_inspection.h"
#include "stream/pixel_layout.h"

namespace tavrino {

/// The sixteen-key header line of a decoded video stream in `layout`; `audio` is the
/// extraction report or JSON null.
Json videoStreamHeader(const VideoTrackInfo& video, const PixelLayout& layout, const Json& audio);

/// The three-key header of a run without video: "stream", "video" false, "audio".
Json noVideoStreamHeader(const Json& audio);

}  // namespace tavrino
