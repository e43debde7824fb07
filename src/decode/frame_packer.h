#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/pixel_buffer.h"
#include "stream/pixel_layout.h"

namespace tavrino {

/// Packs decoded pictures of one fixed size into a frame-stream payload: the planes of
/// the layout back to back, each row exactly its packed length, padding dropped. The
/// payload buffer is allocated once, here, and overwritten by every `pack`.
class FramePacker {
public:
    /// The caller has vetted `width` x `height` with `PixelLayout::checkFrameSize`.
    FramePacker(const PixelLayout& layout, int64_t width, int64_t height);

    /// Copies `picture` into the payload and returns it (valid until the next `pack`).
    /// The picture is locked read-only while its planes are read and unlocked on every
    /// path. Raises HelperError "frame size changed to <W>x<H>; resolution changes are
    /// not supported" for a picture of another size, "decoded frame has no plane <i>"
    /// for a plane without memory, and "decoded frame plane <i> is too small" for a
    /// plane whose rows are shorter than the packed rows (it is never over-read).
    std::span<const uint8_t> pack(platform::PixelBuffer& picture);

    /// Payload bytes per frame.
    size_t size() const { return payload_.size(); }

private:
    int64_t width_;
    int64_t height_;
    std::array<PlaneGeometry, 2> planes_;
    std::vector<uint8_t> payload_;
};

}  // namespace tavrino
