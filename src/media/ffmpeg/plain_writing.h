#pragma once

#include "media/ffmpeg/writing_strategy.h"

namespace tavrino::media::ffmpeg {

/// A movie written straight into its file through the container's interleaving queue,
/// the index written at the end (or moved to the front) by `finish`. A process killed
/// midway leaves a file no player reads; this is the way for an output that cannot be
/// written beside and renamed (a device, a pipe).
class PlainWriting final : public WritingStrategy {
public:
    explicit PlainWriting(AVFormatContext& context) : context_(context) {}

    void prepareHeader(Dictionary& options, const HeaderRequest& request) override;
    int headerWritten(int status) override { return status; }
    int write(AVPacket& packet, int videoStream) override;
    int finish() override;
    void close() override;

private:
    AVFormatContext& context_;
};

}  // namespace tavrino::media::ffmpeg
