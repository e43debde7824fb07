#include "base/descriptor_input.h"

#include <cerrno>
#include <cstring>

#include "base/helper_error.h"
#include "base/interruption.h"
#include "base/system_calls.h"
#include "base/utf8.h"

namespace tavrino {
namespace {

/// One read call, retried on EINTR only; 0 at end of file. Once a signal has asked the
/// process to stop, no read is started and a blocked one is not resumed.
size_t readSome(int descriptor, void* buffer, size_t count) {
    for (;;) {
        if (const int signal = interruptingSignal(); signal != 0) throw Interrupted(signal);
        ssize_t got = systemCalls().read(descriptor, buffer, count);
        // A pipe closed just as the signal came may report its end instead of EINTR; the
        // signal is the reason the input stopped.
        if (const int signal = interruptingSignal(); got == 0 && signal != 0) throw Interrupted(signal);
        if (got >= 0) return static_cast<size_t>(got);
        if (int error = errno; error != EINTR) {
            throw HelperError(std::string("read failed: ") + std::strerror(error));
        }
    }
}

}  // namespace

size_t readExactly(int descriptor, void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < count) {
        size_t more = readSome(descriptor, bytes + got, count - got);
        if (more == 0) break;
        got += more;
    }
    return got;
}

size_t readAvailable(int descriptor, void* buffer, size_t count) { return readSome(descriptor, buffer, count); }

std::string readLine(int descriptor) {
    // One byte per call: whatever follows the line feed belongs to the frames, which are
    // read from the same descriptor without any buffer in between.
    std::string line;
    char byte = 0;
    while (readSome(descriptor, &byte, 1) == 1 && byte != '\n') {
        if (line.size() == maxHeaderLineBytes) throw HelperError("stream header is too long");
        line += byte;
    }
    if (!isValidUtf8(line)) throw HelperError("stream header is not UTF-8");
    return line;
}

}  // namespace tavrino
