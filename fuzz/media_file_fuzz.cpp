// `probe` and `decode --max-frames 3` (with the audio extracted too) on a movie file
// made of the input bytes, in process, through the real FFmpeg media services. What
// the commands write to standard output is swallowed through the system-call seam; the
// WAV goes to /dev/null. The only acceptable endings are success and the helper's own
// or the platform's reported errors.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/helper_error.h"
#include "base/system_calls.h"
#include "cli/constants.h"
#include "commands/decode/decode_command.h"
#include "commands/inspect/probe.h"
#include "media/media_services.h"
#include "media/platform_error.h"

namespace {

ssize_t passRead(int descriptor, void* buffer, size_t count) { return ::read(descriptor, buffer, count); }

ssize_t swallowStdout(int descriptor, const void* buffer, size_t count) {
    if (descriptor == 1) return static_cast<ssize_t>(count);
    return ::write(descriptor, buffer, count);
}

const tavrino::SystemCalls quietCalls{passRead, swallowStdout};

/// Where the input is written for the media layer, which opens files by name. One per
/// process, so that parallel fuzzing jobs do not share it.
const std::string& moviePath() {
    static const std::string path = [] {
        const char* directory = std::getenv("TMPDIR");
        return std::string(directory != nullptr ? directory : "/tmp") + "/tavrino-fuzz-" +
               std::to_string(::getpid()) + ".mov";
    }();
    return path;
}

/// Removes the movie file when the fuzzer ends normally.
struct MovieCleanup {
    ~MovieCleanup() { ::unlink(moviePath().c_str()); }
};

bool writeMovie(const uint8_t* data, size_t size) {
    const int descriptor = ::open(moviePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(descriptor, data + done, size - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    ::close(descriptor);
    return done == size;
}

template <typename Command>
void runCommand(Command command, const std::vector<std::string>& words) {
    try {
        command(tavrino::Arguments::parse(words), tavrino::media::systemMediaServices());
    } catch (const tavrino::HelperError&) {
    } catch (const tavrino::media::PlatformError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrino::buildConstants();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MovieCleanup cleanup;
    if (!writeMovie(data, size)) return 0;
    tavrino::ScopedSystemCalls calls(quietCalls);
    runCommand(tavrino::probe, {moviePath()});
    runCommand(tavrino::decode, {moviePath(), "--max-frames", "3", "--audio", "/dev/null"});
    return 0;
}
