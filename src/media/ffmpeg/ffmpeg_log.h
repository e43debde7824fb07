#pragma once

#include <string>

namespace tavrino::media::ffmpeg {

/// Routes the libraries' logging away from stderr: messages are dropped, except that
/// the last error-level line of the calling thread is kept for error descriptions.
/// Idempotent; called before any FFmpeg work.
void installQuietLogging();

/// The last error-level message logged on this thread (trimmed), or "".
std::string lastLoggedError();
/// Forgets the last logged error of this thread.
void clearLoggedError();

}  // namespace tavrino::media::ffmpeg
