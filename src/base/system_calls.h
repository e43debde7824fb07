#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tavrino {

/// The descriptor system calls the stream code goes through. Tests replace them to
/// produce short transfers, EINTR and failures on demand.
struct SystemCalls {
    ssize_t (*read)(int descriptor, void* buffer, size_t count);
    ssize_t (*write)(int descriptor, const void* buffer, size_t count);
};

/// The calls in force (the C library's unless a test has replaced them).
const SystemCalls& systemCalls();

/// Replaces the system calls for the lifetime of the object (tests only; not thread-safe).
/// It keeps its own copy of the replacement, so a temporary argument is fine.
class ScopedSystemCalls {
public:
    explicit ScopedSystemCalls(const SystemCalls& replacement);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    SystemCalls replacement_;
    const SystemCalls* previous_;
};

}  // namespace tavrino
