#include "platform/ffmpeg/ffmpeg_asset_writer.h"

#include "platform/platform_error.h"

namespace tavrino::platform::ffmpeg {

// Placeholder until the writing side lands.
std::unique_ptr<AssetWriter> makeWriter(const std::string&, FileType) {
    throw PlatformError("media writing is not built yet");
}

}  // namespace tavrino::platform::ffmpeg
