#pragma once

#include <string>

namespace tavrino::media::ffmpeg {

/// FFmpeg's text for an error code (av_strerror), with the library's last logged error
/// message appended when it adds detail.
std::string errorText(int code);

/// Raises PlatformError with `context` + ": " + errorText(code).
[[noreturn]] void raise(const std::string& context, int code);

}  // namespace tavrino::media::ffmpeg
