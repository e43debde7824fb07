/*
 * Feeds video frames from standard input to the movie writer one at a time, reusing a single
 * payload buffer. Each step takes a frame header, checks its length, reads the payload, copies it
 * plane by plane into a pooled pixel buffer and appends that at the frame's time. The end time and
 * the frame count move only after the append succeeds, so a failed frame does not advance the
 * position. The first header comes in through the constructor, and its payload must still be the
 * next bytes on standard input.
 */
#include "commands/encode/video_feed.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/descriptor_input.h"
#include "commands/encode/codec_label.h"
#include "media/pixel_buffer_lock.h"

namespace tavrino {
namespace {

constexpr int standardInput = 0;

}  // namespace

// Members are initialised in declaration order, so header_ has to stay declared ahead of planes_,
// expected_ and first_, which read it once the argument has been moved from.
VideoFeed::VideoFeed(EncodeHeader header, media::MovieWriter& writer, std::string codec, FrameHeader first)
    : header_(std::move(header)),
      writer_(writer),
      codec_(std::move(codec)),
      planes_(header_.layout.planes(header_.width, header_.height)),
      expected_(header_.layout.payloadSize(header_.width, header_.height)),
      pending_(first),
      first_(media::Time::make(first.pts, header_.timescale)) {
    try {
        payload_.resize(static_cast<size_t>(expected_));
    } catch (const std::bad_alloc&) {
        throw HelperError("cannot allocate a frame buffer of " + std::to_string(expected_) + " bytes");
    }
}

bool VideoFeed::appendNext() {
    // The exchange empties pending_, so the constructor's header is used once and later calls read
    // theirs from the stream; no header there ends the feed.
    std::optional<FrameHeader> frame = std::exchange(pending_, std::nullopt);
    if (!frame) frame = FrameHeader::read(standardInput);
    if (!frame) return false;
    // Checked before the read, because payload_ holds exactly expected_ bytes and the read below
    // always asks for that many.
    if (static_cast<int64_t>(frame->length) != expected_) {
        throw HelperError("frame " + std::to_string(frames_) + " has " + std::to_string(frame->length) +
                          " bytes, expected " + std::to_string(expected_));
    }
    const size_t got = readExactly(standardInput, payload_.data(), payload_.size());
    if (got != frame->length) throw HelperError("truncated frame " + std::to_string(frames_));
    media::PixelBufferPool* pool = writer_.pixelBufferPool();
    if (pool == nullptr) throw HelperError("no pixel buffer pool");
    const media::PixelBufferRef buffer = pool->makeBuffer();
    if (!buffer) throw HelperError("cannot allocate a pixel buffer");
    copyPlanes(*buffer);
    const media::Time pts = media::Time::make(frame->pts, header_.timescale);
    try {
        writer_.appendVideo(*buffer, pts);
    } catch (const media::PlatformError& error) {
        throw HelperError(codecLabel(codec_) + " encode failed: " + reasonOf(error));
    }
    lastEnd_ = media::add(pts, frameDuration(*frame));
    ++frames_;
    return true;
}

void VideoFeed::copyPlanes(media::PixelBuffer& buffer) {
    // The pool is made for the stream's own size, so a smaller buffer is a fault of the
    // media layer; refusing the frame keeps the copy inside the planes.
    if (buffer.width() < header_.width || buffer.height() < header_.height) {
        throw HelperError("pixel buffer is " + std::to_string(buffer.width()) + "x" +
                          std::to_string(buffer.height()) + ", frames are " + std::to_string(header_.width) +
                          "x" + std::to_string(header_.height));
    }
    // Taken before the plane addresses are asked for, and held until the function is left, by
    // return or by exception.
    const media::PixelBufferLock lock(buffer, media::lockReadWrite);
    const uint8_t* source = payload_.data();
    for (size_t plane = 0; plane < planes_.size(); ++plane) {
        const auto rowBytes = static_cast<size_t>(planes_[plane].rowBytes);
        const auto rows = static_cast<size_t>(planes_[plane].rows);
        uint8_t* destination = buffer.baseAddressOfPlane(plane);
        if (destination == nullptr) throw HelperError("pixel buffer has no plane " + std::to_string(plane));
        const size_t stride = buffer.bytesPerRowOfPlane(plane);
        if (stride == rowBytes) {
            std::memcpy(destination, source, rowBytes * rows);
        } else if (stride > rowBytes) {
            // Rows are packed in the payload but padded in the buffer: with 1920 row bytes and a
            // stride of 2048, row 1 is read at 1920 and written at 2048.
            for (size_t row = 0; row < rows; ++row) {
                std::memcpy(destination + row * stride, source + row * rowBytes, rowBytes);
            }
        } else {
            throw HelperError("pixel buffer plane " + std::to_string(plane) + " has " + std::to_string(stride) +
                              " bytes per row, frames need " + std::to_string(rowBytes));
        }
        source += rowBytes * rows;
    }
}

// The frame's own duration in ticks wins, then one frame at the header's rate: 25 fps at a
// timescale of 600 gives 24 ticks. With neither, the frame ends where it starts.
media::Time VideoFeed::frameDuration(const FrameHeader& frame) const {
    if (frame.duration >= 1) return media::Time::make(frame.duration, header_.timescale);
    if (header_.fps > 0) return media::Time::makeWithSeconds(1.0 / header_.fps, header_.timescale);
    return media::Time::zero();
}

}  // namespace tavrino
