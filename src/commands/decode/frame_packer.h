#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "media/pixel_buffer.h"
#include "stream/pixel_layout.h"

namespace tavrino {

/// Packs decoded pictures of one fixed size into a frame-stream payload: the planes of
/// the layout back to back, each row exactly its packed length, padding dropped. The
/// payload buffer is allocated once, here, and overwritten by every `pack`; its memory is
/// only taken up once a picture whose rows carry padding is packed into it.
class FramePacker {
public:
    /// The payload of one picture, one piece per plane, in stream order.
    struct Payload {
        std::array<std::span<const uint8_t>, 4> pieces{};
        size_t count = 0;

        const std::span<const uint8_t>* begin() const { return pieces.data(); }
        const std::span<const uint8_t>* end() const { return pieces.data() + count; }
        const std::span<const uint8_t>& operator[](size_t plane) const { return pieces[plane]; }
    };

    /// The caller has vetted `width` x `height` with `PixelLayout::checkFrameSize`.
    FramePacker(const PixelLayout& layout, int64_t width, int64_t height);

    /// Checks every plane of `picture` and returns its payload: a plane whose rows carry
    /// no padding is handed out as the picture's own memory (megabytes a frame not
    /// copied), any other is packed into the payload buffer. The caller keeps the picture
    /// locked for reading (media::PixelBufferLock) until the payload is written; the
    /// pieces are valid until then and until the next `pack`. Raises HelperError "frame
    /// size changed to <W>x<H>; resolution changes are not supported" for a picture of
    /// another size, "decoded frame has no plane <i>" for a plane without memory, and
    /// "decoded frame plane <i> is too small" for a plane whose rows are shorter than the
    /// packed rows (it is never over-read); nothing is returned for such a picture.
    Payload pack(media::PixelBuffer& picture);

    /// Payload bytes per frame.
    size_t size() const { return size_; }

private:
    int64_t width_;
    int64_t height_;
    PlaneGeometries planes_;
    size_t size_;
    // Left uninitialised: a 4K P010 payload is 25 MB that most pictures never need.
    std::unique_ptr<uint8_t[]> payload_;
};

}  // namespace tavrino
