/*
 * Keeps the last FFmpeg error message of each thread, so a message logged on a library's worker
 * thread is not seen by the thread that called it.
 */
#include "media/ffmpeg/ffmpeg_log.h"

#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tavrino::media::ffmpeg {
namespace {

thread_local std::string lastError;

void quietCallback(void* object, int level, const char* format, va_list arguments) {
    // FFmpeg's level numbers rise as severity falls. The level set by av_log_set_level() is
    // applied by the default callback, so this one has to filter for itself.
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Encoders log their context name in brackets first; keep only the message.
    if (!text.empty() && text.front() == '[') {
        // "[aac @ 0x1] bad rate" becomes "bad rate".
        const auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    // A blank line leaves the earlier message in place.
    if (!text.empty()) lastError = text;
}

}  // namespace

void installQuietLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(quietCallback);
    });
}

std::string lastLoggedError() { return lastError; }
void clearLoggedError() { lastError.clear(); }

}  // namespace tavrino::media::ffmpeg
