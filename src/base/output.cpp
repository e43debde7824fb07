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
        if (written < 0 && errno != EINTR) throw HelperError(std::string("write failed: ") + std::strerror(errno));
        if (written > 0) done += static_cast<size_t>(written);
        // A signal that arrives while a write into a full pipe has already moved some
        // bytes ends that write short instead of with EINTR; either way a reader that has
        // stopped taking the stream must not keep an interrupted process waiting.
        if (done < count) {
            if (const int signal = interruptingSignal(); signal != 0) throw Interrupted(signal);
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
