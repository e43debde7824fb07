/*
 * Hands a whole buffer to a descriptor, carrying on after short writes and EINTR.
 */
#include "app/output.h"

#include <cerrno>
#include <cstring>

#include "app/helper_error.h"
#include "platform/system_calls.h"

namespace tavrino {

void writeAll(int descriptor, const void* bytes, size_t count) {
    const auto* next = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        // A call may take only part: if 4 of 10 bytes go, the next offers 6 from offset 4.
        ssize_t written = platform::systemCalls().write(descriptor, next + done, count - done);
        if (written >= 0) {
            done += static_cast<size_t>(written);
        } else if (int error = errno; error != EINTR) {
            throw HelperError(std::string("write failed: ") + std::strerror(error));
        }
    }
}

}  // namespace tavrino
