#pragma once

#include <string>

#include "media/asset.h"

namespace tavrino::media::ffmpeg {

/// Opens a local file as an asset (file protocol only; no demuxer that pulls in other
/// files or URLs). A file the libraries cannot understand loads as not readable.
AssetRef openAsset(const std::string& path);

}  // namespace tavrino::media::ffmpeg
