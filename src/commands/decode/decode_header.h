#pragma once

#include "base/json.h"
#include "commands/decode/picture_geometry.h"
#include "commands/inspect/asset_inspection.h"
#include "media/picture_metadata.h"
#include "stream/pixel_layout.h"

namespace tavrino {

/// The sixteen-key header line of a decoded video stream in `layout`; `audio` is the
/// extraction report or JSON null.
Json videoStreamHeader(const VideoTrackInfo& video, const PixelLayout& layout, const Json& audio);

/// Rewrites the picture members of a `videoStreamHeader` for pictures delivered at
/// `shape`'s size; pictures turned `upright` say "rotation" 0, "mirrored" false and the
/// identity "transform", so that a reader that ignores those still shows them right.
void describeDeliveredPictures(Json& header, const PictureShape& shape, bool upright);

/// Adds what the track knows beyond the sixteen keys, each only when known:
/// "pixel_aspect" [h,v] for pixels that are not square, "mastering_display"
/// {"primaries":[[rx,ry],[gx,gy],[bx,by]],"white_point":[x,y],"luminance":[min,max]}
/// and "content_light" {"max_cll":N,"max_fall":N}.
void addPictureMetadata(Json& header, const media::PictureMetadata& metadata);

/// The three-key header of a run without video: "stream", "video" false, "audio".
Json noVideoStreamHeader(const Json& audio);

}  // namespace tavrino
