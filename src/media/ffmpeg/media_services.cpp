/*
 * Connects the general media interface to the FFmpeg backend: one shared service object forwards
 * each request to open an asset or make a writer.
 */
#include "media/media_services.h"

#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/movie_file.h"
#include "media/ffmpeg/movie_writer.h"

namespace tavrino::media {
namespace {

class FfmpegServices final : public MediaServices {
public:
    // Runs before the object can take a request, so logging is set up ahead of its first open or
    // write.
    FfmpegServices() { ffmpeg::installQuietLogging(); }

    AssetRef openAsset(const std::string& path) override { return ffmpeg::openAsset(path); }
    AssetRef openAssetUntil(const std::string& path, std::chrono::steady_clock::time_point deadline) override {
        return ffmpeg::openAsset(path, deadline);
    }
    std::unique_ptr<MovieWriter> makeWriter(const std::string& path, FileType type) override {
        return ffmpeg::makeMovieWriter(path, type);
    }
};

}  // namespace

MediaServices& systemMediaServices() {
    // Built on the first call, which C++ makes thread-safe; later calls return the same object.
    static FfmpegServices services;
    return services;
}

}  // namespace tavrino::media
