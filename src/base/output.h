#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrino {

/// Writes all `count` bytes to `descriptor` with unbuffered write calls, continuing
/// after short writes and retrying EINTR. Raises HelperError "write failed: <strerror>",
/// and `Interrupted` when a write is cut short by a signal that asked the process to
/// stop (interruption.h).
void writeAll(int descriptor, const void* bytes, size_t count);

inline void writeAll(int descriptor, std::span<const uint8_t> bytes) {
    writeAll(descriptor, bytes.data(), bytes.size());
}

/// When `descriptor` is a pipe, asks for a buffer of `bytes` (the kernel may give less
/// or keep the old size: the stream is the same either way, only faster to drain).
void widenPipe(int descriptor, int bytes);

}  // namespace tavrino
