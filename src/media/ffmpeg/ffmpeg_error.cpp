/*
 * Joins FFmpeg's text for a code with the calling thread's last logged error, and throws the
 * result as PlatformError.
 */
#include "media/ffmpeg/ffmpeg_error.h"

#include "media/ffmpeg/ffmpeg_log.h"
#include "media/platform_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tavrino::media::ffmpeg {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string description = text;
    const std::string logged = lastLoggedError();
    // The logged line stays until replaced or cleared, so callers run clearLoggedError() before
    // the FFmpeg call they report on.
    if (!logged.empty() && logged != description) description += " (" + logged + ")";
    return description;
}

void raise(const std::string& context, int code) { throw PlatformError(context + ": " + errorText(code)); }

}  // namespace tavrino::media::ffmpeg
