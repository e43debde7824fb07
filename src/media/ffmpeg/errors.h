#pragma once

#include <string>

// FFmpeg's failures as the helper reports them: the library's text for an error code,
// completed by the last error line the library logged, which often says more. The
// logging itself never reaches stderr.
namespace tavrino::media::ffmpeg {

/// Routes the libraries' logging away from stderr: messages are dropped, except that
/// the last error-level line of the calling thread is kept for error descriptions.
/// Idempotent; called before any FFmpeg work.
void installQuietLogging();

/// The last error-level message logged on this thread (trimmed), or "".
std::string lastLoggedError();
/// Forgets the last logged error of this thread.
void clearLoggedError();

/// FFmpeg's text for an error code (av_strerror), with the library's last logged error
/// message appended when it adds detail.
std::string errorText(int code);

/// What a failed av_read_frame means to a reader: the failure's text, "" for a clean
/// end of the file. An end that the demuxer complained about (a movie cut off before the
/// end of its index: "partial file") counts as damaged data, so it is not taken for a
/// whole movie. Call after clearLoggedError() and the read.
std::string readFailureText(int read);

/// Raises PlatformError with `context` + ": " + errorText(code).
[[noreturn]] void raise(const std::string& context, int code);

/// Whether a muxer's answer to a packet refuses that packet alone (a damaged source's
/// times or bytes its format cannot describe), as opposed to a file that takes no more.
bool refusesThePacket(int status);

}  // namespace tavrino::media::ffmpeg
