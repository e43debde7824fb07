/*
 * Turns a decoded picture into one span per plane for the caller to write. The constructor fixes
 * the frame size, the plane geometry and a buffer big enough for a whole payload. `pack` first
 * checks the picture against these, then either points at the picture's own rows or copies them
 * tightly into the buffer.
 */
#include "commands/decode/frame_packer.h"

#include <cstring>
#include <string>

#include "base/helper_error.h"

namespace tavrino {

// `payload_` is sized from `size_`, so `size_` must stay declared before it: members are
// initialised in declaration order.
FramePacker::FramePacker(const PixelLayout& layout, int64_t width, int64_t height)
    : width_(width),
      height_(height),
      planes_(layout.planes(width, height)),
      size_(static_cast<size_t>(layout.payloadSize(width, height))),
      payload_(std::make_unique_for_overwrite<uint8_t[]>(size_)) {}

FramePacker::Payload FramePacker::pack(media::PixelBuffer& picture) {
    const int64_t width = picture.width();
    const int64_t height = picture.height();
    if (width != width_ || height != height_)
        throw HelperError("frame size changed to " + std::to_string(width) + "x" + std::to_string(height) +
                          "; resolution changes are not supported");

    // Every plane is checked before any is handed out, so a bad picture never leaves
    // half a frame behind.
    std::array<const uint8_t*, 4> sources{};
    std::array<size_t, 4> strides{};
    for (size_t plane = 0; plane < planes_.size(); ++plane) {
        sources[plane] = picture.baseAddressOfPlane(plane);
        if (sources[plane] == nullptr) throw HelperError("decoded frame has no plane " + std::to_string(plane));
        strides[plane] = picture.bytesPerRowOfPlane(plane);
        if (strides[plane] < static_cast<size_t>(planes_[plane].rowBytes))
            throw HelperError("decoded frame plane " + std::to_string(plane) + " is too small");
    }

    Payload payload;
    payload.count = planes_.size();
    uint8_t* destination = payload_.get();
    for (size_t plane = 0; plane < planes_.size(); ++plane) {
        const auto rowBytes = static_cast<size_t>(planes_[plane].rowBytes);
        const auto rows = static_cast<size_t>(planes_[plane].rows);
        // With rows of 1920 bytes and a stride of 1920, 1080 rows go out as one span of 2,073,600
        // bytes. With a stride of 2048, the 128 spare bytes of each row would end up in the
        // stream, so the rows are copied.
        if (strides[plane] == rowBytes) {
            payload.pieces[plane] = {sources[plane], rowBytes * rows};
        } else {
            for (size_t row = 0; row < rows; ++row)
                std::memcpy(destination + row * rowBytes, sources[plane] + row * strides[plane], rowBytes);
            payload.pieces[plane] = {destination, rowBytes * rows};
        }
        // Advances for planes not copied too, so a plane's offset in the buffer is fixed and
        // copied planes cannot overlap.
        destination += rowBytes * rows;
    }
    return payload;
}

}  // namespace tavrino
