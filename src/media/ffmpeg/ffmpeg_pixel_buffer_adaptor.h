#pragma once

#include <memory>

#include "media/asset_writer.h"
#include "media/ffmpeg/ffmpeg_video_input.h"

namespace tavrino::media::ffmpeg {

/// Appends pixel buffers to a video input and hands out its pool. Without a video input
/// of this writer it has no pool and every append fails.
class FramePixelBufferAdaptor final : public PixelBufferAdaptor {
public:
    FramePixelBufferAdaptor(std::shared_ptr<VideoInput> input, std::shared_ptr<WriterCore> core)
        : input_(std::move(input)), core_(std::move(core)) {}

    PixelBufferPool* pixelBufferPool() override { return input_ ? input_->pool() : nullptr; }
    bool appendPixelBuffer(const PixelBufferRef& buffer, Time presentationTime) override;

private:
    std::shared_ptr<VideoInput> input_;
    std::shared_ptr<WriterCore> core_;
};

}  // namespace tavrino::media::ffmpeg
