/*
 * Copies the planes of a decoded picture into one payload buffer without row padding. The
 * constructor fixes the picture size, plane geometry and buffer length; `pack` then checks each
 * picture against them and overwrites the same buffer. After a throw midway, the payload may hold
 * a mix of two pictures.
 */
#include "decode/frame_packer.h"

#include <cstring>
#include <string>

#include "app/helper_error.h"

namespace tavrino {
namespace {

// Keeps a picture's memory locked for reading while the planes are copied, and lets
// go of it however the copy ends.
class ReadLock {
public:
    explicit ReadLock(platform::PixelBuffer& picture) : picture_(picture) {
        picture_.lockBaseAddress(platform::lockReadOnly);
    }
    ~ReadLock() { picture_.unlockBaseAddress(platform::lockReadOnly); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    platform::PixelBuffer& picture_;
};

}  // namespace

FramePacker::FramePacker(const PixelLayout& layout, int64_t width, int64_t height)
    : width_(width), height_(height), planes_(layout.planes(width, height)) {
    payload_.resize(static_cast<size_t>(layout.payloadSize(width, height)));
}

std::span<const uint8_t> FramePacker::pack(platform::PixelBuffer& picture) {
    const int64_t width = picture.width();
    const int64_t height = picture.height();
    if (width != width_ || height != height_)
        throw HelperError("frame size changed to " + std::to_string(width) + "x" + std::to_string(height) +
                          "; resolution changes are not supported");

    // Taken after the size check, so a picture of the wrong size is not locked at all; the throws
    // below unlock it through the destructor.
    ReadLock lock(picture);
    uint8_t* destination = payload_.data();
    for (size_t plane = 0; plane < planes_.size(); ++plane) {
        const auto rowBytes = static_cast<size_t>(planes_[plane].rowBytes);
        const auto rows = static_cast<size_t>(planes_[plane].rows);
        const uint8_t* source = picture.baseAddressOfPlane(plane);
        if (source == nullptr) throw HelperError("decoded frame has no plane " + std::to_string(plane));
        const size_t stride = picture.bytesPerRowOfPlane(plane);
        if (stride < rowBytes) throw HelperError("decoded frame plane " + std::to_string(plane) + " is too small");
        // Without padding the plane is one contiguous block. Otherwise each row is copied alone:
        // with 1920 packed bytes and a stride of 2048, the last 128 bytes of each row are skipped.
        if (stride == rowBytes) {
            std::memcpy(destination, source, rowBytes * rows);
        } else {
            for (size_t row = 0; row < rows; ++row)
                std::memcpy(destination + row * rowBytes, source + row * stride, rowBytes);
        }
        // Advances by packed bytes, not by stride, so the planes' packed sizes together must not
        // exceed the payload size set in the constructor.
        destination += rowBytes * rows;
    }
    return payload_;
}

}  // namespace tavrino
