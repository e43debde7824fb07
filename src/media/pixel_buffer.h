#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrino::media {

/// Lock flags for `PixelBuffer::lockBaseAddress`.
inline constexpr uint32_t lockReadOnly = 1;
inline constexpr uint32_t lockReadWrite = 0;

/// A picture in one of the frame formats of pixel_formats.h (NV12 and P010 by default). Plane memory is owned by the buffer;
/// `lockBaseAddress` must be paired with `unlockBaseAddress` with the same flags
/// before plane addresses are used and before the buffer is released.
class PixelBuffer {
public:
    virtual ~PixelBuffer() = default;

    virtual uint32_t pixelFormat() const = 0;
    virtual int64_t width() const = 0;
    virtual int64_t height() const = 0;
    virtual void lockBaseAddress(uint32_t flags) = 0;
    virtual void unlockBaseAddress(uint32_t flags) = 0;
    /// Start of plane `plane`, or null when the buffer has no such plane.
    virtual uint8_t* baseAddressOfPlane(size_t plane) = 0;
    virtual size_t bytesPerRowOfPlane(size_t plane) const = 0;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

}  // namespace tavrino::media
