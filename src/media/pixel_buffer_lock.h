#pragma once

#include <cstdint>

#include "media/pixel_buffer.h"

namespace tavrino::media {

/// Keeps a pixel buffer's base address locked with `flags` (lockReadOnly or
/// lockReadWrite) for as long as it lives, so that every path out of a copy unlocks it
/// with the same flags.
class PixelBufferLock {
public:
    PixelBufferLock(PixelBuffer& buffer, uint32_t flags) : buffer_(buffer), flags_(flags) {
        buffer_.lockBaseAddress(flags_);
    }
    ~PixelBufferLock() { buffer_.unlockBaseAddress(flags_); }
    PixelBufferLock(const PixelBufferLock&) = delete;
    PixelBufferLock& operator=(const PixelBufferLock&) = delete;

private:
    PixelBuffer& buffer_;
    uint32_t flags_;
};

}  // namespace tavrino::media
