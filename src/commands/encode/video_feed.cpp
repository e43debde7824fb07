#include "commands/encode/video_feed.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "base/descriptor_input.h"
#include "commands/encode/codec_label.h"
#include "commands/encode/color_properties.h"
#include "media/pixel_buffer_lock.h"

namespace tavrino {
namespace {

constexpr int standardInput = 0;

}  // namespace

VideoFeed::VideoFeed(EncodeHeader header, std::shared_ptr<media::WriterInput> input,
                     std::shared_ptr<media::PixelBufferAdaptor> adaptor,
                     std::optional<media::ColorProperties> colors, std::string codec, FrameHeader first)
    : header_(std::move(header)),
      input_(std::move(input)),
      adaptor_(std::move(adaptor)),
      colors_(std::move(colors)),
      codec_(std::move(codec)),
      pending_(first) {
    header_.layout.checkFrameSize(header_.width, header_.height);
    planes_ = header_.layout.planes(header_.width, header_.height);
    expected_ = header_.layout.payloadSize(header_.width, header_.height);
    try {
        payload_.resize(static_cast<size_t>(expected_));
    } catch (const std::bad_alloc&) {
        throw HelperError("cannot allocate a frame buffer of " + std::to_string(expected_) + " bytes");
    }
}

bool VideoFeed::pump(const media::AssetWriter& writer) {
    if (finished_) return false;
    for (;;) {
        if (!input_->isReadyForMoreMediaData()) return false;
        try {
            std::optional<FrameHeader> frame;
            if (pending_) {
                frame = std::exchange(pending_, std::nullopt);
            } else {
                frame = FrameHeader::read(standardInput);
            }
            if (!frame) return finish(std::nullopt);
            process(*frame, writer);
        } catch (const HelperError& failure) {
            return finish(failure);
        } catch (const std::exception& failure) {
            return finish(HelperError(failure.what()));
        }
    }
}

bool VideoFeed::finish(std::optional<HelperError> failure) {
    error_ = std::move(failure);
    finished_ = true;
    input_->markAsFinished();
    return true;
}

void VideoFeed::process(const FrameHeader& frame, const media::AssetWriter& writer) {
    if (static_cast<int64_t>(frame.length) != expected_) {
        throw HelperError("frame " + std::to_string(frames_) + " has " + std::to_string(frame.length) + " bytes, expected " +
                          std::to_string(expected_));
    }
    const size_t got = readExactly(standardInput, payload_.data(), payload_.size());
    if (got != frame.length) throw HelperError("truncated frame " + std::to_string(frames_));

    media::PixelBufferPool* pool = adaptor_->pixelBufferPool();
    if (pool == nullptr) throw HelperError("no pixel buffer pool");
    media::PixelBufferRef buffer;
    if (pool->createPixelBuffer(buffer) != 0 || !buffer) throw HelperError("cannot allocate a pixel buffer");

    copyPlanes(*buffer);
    attachColor(*buffer, colors_);

    const media::Time pts = media::Time::make(frame.pts, header_.timescale);
    if (!adaptor_->appendPixelBuffer(buffer, pts)) {
        throw HelperError(codecLabel(codec_) + " encode failed: " + writer.error().value_or("unknown error"));
    }
    lastEnd_ = media::add(pts, frameDuration(frame));
    ++frames_;
}

void VideoFeed::copyPlanes(media::PixelBuffer& buffer) {
    // The pool is made for the stream's own size, so a smaller buffer is a fault of the
    // media layer; refusing the frame keeps the copy inside the planes.
    if (buffer.width() < header_.width || buffer.height() < header_.height) {
        throw HelperError("pixel buffer is " + std::to_string(buffer.width()) + "x" +
                          std::to_string(buffer.height()) + ", frames are " + std::to_string(header_.width) +
                          "x" + std::to_string(header_.height));
    }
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

media::Time VideoFeed::frameDuration(const FrameHeader& frame) const {
    if (frame.duration >= 1) return media::Time::make(frame.duration, header_.timescale);
    if (header_.fps > 0) return media::Time::makeWithSeconds(1.0 / header_.fps, header_.timescale);
    return media::Time::zero();
}

}  // namespace tavrino
