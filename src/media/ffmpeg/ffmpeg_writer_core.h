#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/asset_writer.h"
#include "media/ffmpeg/ffmpeg_muxer.h"
#include "media/ffmpeg/ffmpeg_writer_pacing.h"

namespace tavrino::media::ffmpeg {

/// The state a writer shares with its inputs: status and first error, the session's
/// times, the container, and the pacing of the inputs. Guarded by one lock, under which
/// packets are muxed, so inputs feeding from different queues interleave safely.
class WriterCore {
public:
    /// Raises PlatformError when the container cannot be set up.
    WriterCore(const std::string& path, FileType type);

    WriterPacing& pacing() { return *pacing_; }

    WriterStatus status() const;
    std::optional<std::string> error() const;
    bool isWriting() const { return status() == WriterStatus::writing; }
    /// Records `reason` unless an earlier failure was recorded; the status becomes
    /// failed and every unfinished input ready, so that feeds learn of it. Returns false.
    bool fail(const std::string& reason);

    void setIndexFirst(bool indexFirst);
    /// Creates the file: status writing, or failed with the system's reason; false then.
    bool open();

    std::optional<Time> sessionStart() const;
    std::optional<Time> sessionEnd() const;
    void setSessionStart(Time start);
    void setSessionEnd(Time end);

    /// Adds a stream for an encoder (see Muxer::addStream); raises PlatformError.
    int addStream(const AVCodecContext& encoder, const AffineTransform& transform);
    /// Writes the container header; raises PlatformError.
    void writeHeader();
    /// Muxes one packet (times in `timeBase`), taking its reference. False once the
    /// writer has failed, or when this write fails it.
    bool write(AVPacket& packet, AVRational timeBase, int stream);
    /// Writes the trailer and closes the file: status completed, or failed with the
    /// reason. Does nothing to a writer that has already failed, except close the file.
    void finish();

private:
    mutable std::mutex mutex_;
    Muxer muxer_;
    std::shared_ptr<WriterPacing> pacing_;
    WriterStatus status_ = WriterStatus::unknown;
    std::optional<std::string> error_;
    std::optional<Time> sessionStart_;
    std::optional<Time> sessionEnd_;
};

}  // namespace tavrino::media::ffmpeg
