#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace tavrino {

/// The system calls the stream code and the file handling go through. Tests replace
/// them to produce short transfers, EINTR, failures and odd file types on demand.
struct SystemCalls {
    ssize_t (*read)(int descriptor, void* buffer, size_t count) = ::read;
    ssize_t (*write)(int descriptor, const void* buffer, size_t count) = ::write;
    int (*lstat)(const char* path, struct stat* status) = ::lstat;
    int (*unlink)(const char* path) = ::unlink;
    int (*fdatasync)(int descriptor) = ::fdatasync;
    int (*fsync)(int descriptor) = ::fsync;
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
