#include "media/ffmpeg/errors.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "media/platform_error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace tavrino::media::ffmpeg {
namespace {

thread_local std::string lastError;

void quietCallback(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Encoders log their context name in brackets first; keep only the message.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    if (!text.empty()) lastError = text;
}

}  // namespace

void installQuietLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(quietCallback);
        // SVT-AV1 prints its banner and settings straight to stderr at the level its
        // environment names, before any of it reaches the logger; 0 keeps it quiet.
        setenv("SVT_LOG", "0", 1);
    });
}

std::string lastLoggedError() { return lastError; }
void clearLoggedError() { lastError.clear(); }

bool refusesThePacket(int status) { return status == AVERROR_INVALIDDATA || status == AVERROR(EINVAL); }

std::string readFailureText(int read) {
    if (read != AVERROR_EOF) return errorText(read);
    return lastLoggedError().empty() ? std::string() : errorText(AVERROR_INVALIDDATA);
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string description = text;
    const std::string logged = lastLoggedError();
    if (!logged.empty() && logged != description) description += " (" + logged + ")";
    return description;
}

void raise(const std::string& context, int code) { throw PlatformError(context + ": " + errorText(code)); }

}  // namespace tavrino::media::ffmpeg
