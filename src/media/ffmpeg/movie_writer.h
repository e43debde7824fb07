#pragma once

#include <memory>
#include <string>

#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// A movie writer for the local file `path` (never read as a URL). The file is created
/// by `startWriting`.
std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path, FileType type);

}  // namespace tavrino::media::ffmpeg
