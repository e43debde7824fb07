#pragma once

#include <string>

#include "platform/asset.h"

namespace tavrino::platform::ffmpeg {

/// Opens a local file as an asset (file protocol only; no demuxer that pulls in other
/// files or URLs). A file the libraries cannot understand loads as not readable.
AssetRef openAsset(const std::string& path);

}  // namespace tavrino::platform::ffmpeg
