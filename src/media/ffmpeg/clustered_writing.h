#pragma once

#include <cstdint>
#include <string>

#include "media/ffmpeg/complete_tail.h"
#include "media/ffmpeg/writing_strategy.h"

namespace tavrino::media::ffmpeg {

/// Matroska's way to a movie that survives a kill: clusters of at most a given length,
/// each handed to the system and synced as it is complete. A killed file reads up to
/// its last whole cluster; only the index at the end is missing, so there is nothing to
/// make again when the movie is finished.
class ClusteredWriting final : public WritingStrategy {
public:
    ClusteredWriting(AVFormatContext& context, const std::string& path, int64_t clusterMilliseconds)
        : context_(context), tail_(context, path), clusterMilliseconds_(clusterMilliseconds) {}

    void opened() override { tail_.opened(); }
    void prepareHeader(Dictionary& options, const HeaderRequest& request) override;
    int headerWritten(int status) override;
    int write(AVPacket& packet, int videoStream) override;
    int finish() override { return tail_.finish(0); }
    void close() override { tail_.close(); }

private:
    AVFormatContext& context_;
    CompleteTail tail_;
    int64_t clusterMilliseconds_;
};

}  // namespace tavrino::media::ffmpeg
