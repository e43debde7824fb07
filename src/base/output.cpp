#include "base/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/helper_error.h"
#include "base/interruption.h"
#include "base/system_calls.h"

namespace tavrino {

void writeAll(int descriptor, const void* bytes, size_t count) {
    const auto* next = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        ssize_t written = systemCalls().write(descriptor, next + done, count - done);
        if (written >= 0) {
            done += static_cast<size_t>(written);
        } else if (int error = errno; error != EINTR) {
            throw HelperError(std::string("write failed: ") + std::strerror(error));
        } else if (const int signal = interruptingSignal(); signal != 0) {
            // A reader that has stopped taking the stream must not keep an interrupted
            // process waiting.
            throw Interrupted(signal);
        }
    }
}

void widenPipe(int descriptor, int bytes) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    // Refused beyond the system's pipe-max-size or a user's pipe quota; harmless then.
    static_cast<void>(::fcntl(descriptor, F_SETPIPE_SZ, bytes));
}

}  // namespace tavrino
