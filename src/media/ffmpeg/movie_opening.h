#pragma once

#include <string>

#include "media/ffmpeg/ffmpeg_handles.h"

namespace tavrino::media::ffmpeg {

/// A movie file opened and probed for inspection. Readers open the file again for their
/// own read position and take their decoder parameters from here, so they share it.
struct ProbedMovie {
    std::string path;
    /// Null when the file cannot be opened or FFmpeg cannot understand it.
    InputContext context;
    /// Why the context is null.
    std::string error;
};

/// Opens the regular file `path` (always a local file name: "http://x", "pipe:0" or
/// "concat:a|b" name files, never protocols) and probes its streams. Only the file
/// protocol is allowed, also for anything a demuxer might open by itself, and demuxers
/// that pull in other files, devices or network resources (playlists, concat lists,
/// image sequences, session descriptions, ...) are refused before they read a byte.
/// Never fails: a file that cannot be read gives a movie without context.
ProbedMovie probeMovie(const std::string& path);

/// Opens a readable movie's file again with the demuxer found by probing, without
/// probing again. Raises PlatformError when that fails.
InputContext reopenMovie(const ProbedMovie& movie);

}  // namespace tavrino::media::ffmpeg
