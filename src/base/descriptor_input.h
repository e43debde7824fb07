#pragma once

#include <cstddef>
#include <string>

namespace tavrino {

/// Longest stream header line accepted, without its line feed.
inline constexpr size_t maxHeaderLineBytes = 65536;

/// Reads up to `count` bytes, fewer only at end of file. Retries EINTR; raises
/// HelperError "read failed: <strerror>" on other errors, and `Interrupted` once a
/// signal caught by `InterruptionHandling` has asked the process to stop.
size_t readExactly(int descriptor, void* buffer, size_t count);

/// Reads whatever is there, 1 to `count` bytes, waiting only while nothing is; 0 at end
/// of file. Raises as `readExactly` does.
size_t readAvailable(int descriptor, void* buffer, size_t count);

/// Reads the header line one byte per call (so no byte past the line feed is taken).
/// Raises "stream header is too long" past 65536 bytes, "stream header is not UTF-8",
/// and `Interrupted` as `readExactly` does.
std::string readLine(int descriptor);

}  // namespace tavrino
