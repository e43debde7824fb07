#pragma once

#include <memory>
#include <string>

#include "platform/asset_writer.h"

namespace tavrino::platform::ffmpeg {

/// A movie writer for the local file `path` (never read as a URL). The file is created
/// by `startWriting`.
std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type);

}  // namespace tavrino::platform::ffmpeg
