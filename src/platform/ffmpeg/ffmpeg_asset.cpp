#include "platform/ffmpeg/ffmpeg_asset.h"

#include "platform/platform_error.h"

namespace tavrino::platform::ffmpeg {

// Placeholder until the reading side lands.
AssetRef openAsset(const std::string&) { throw PlatformError("media reading is not built yet"); }

}  // namespace tavrino::platform::ffmpeg
