#pragma once

#include <stdexcept>
#include <string>

namespace tavrino::media {

/// A failure reported by the media libraries or the operating system beneath them.
/// Its description is the platform's own text (FFmpeg's error string, strerror, ...),
/// passed up to the entry point unchanged.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const std::string& description) : std::runtime_error(description) {}

    std::string description() const { return what(); }
};

}  // namespace tavrino::media
