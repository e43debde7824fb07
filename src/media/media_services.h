#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "media/asset.h"
#include "media/movie_writer.h"

namespace tavrino::media {

/// The media framework as the commands reach it. The real one is built on FFmpeg;
/// tests substitute fakes to reach failures a real file cannot show.
class MediaServices {
public:
    virtual ~MediaServices() = default;

    /// Opens `path` (a local file name, never a URL) as an asset. Never fails for a file
    /// the libraries cannot understand: such an asset loads as not readable.
    virtual AssetRef openAsset(const std::string& path) = 0;
    /// `openAsset`, for an asset whose every read of the file fails once `deadline` has
    /// passed, so that a file that reads slowly or without end costs a bounded time.
    virtual AssetRef openAssetUntil(const std::string& path, std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return openAsset(path);
    }
    /// A writer for a movie at `path`; raises PlatformError when one cannot be made.
    /// The file itself is created by `startWriting`.
    virtual std::unique_ptr<MovieWriter> makeWriter(const std::string& path, FileType type) = 0;
};

/// The FFmpeg-backed services of this platform.
MediaServices& systemMediaServices();

}  // namespace tavrino::media
