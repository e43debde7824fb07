#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/file_syncer.h"
#include "media/ffmpeg/handles.h"

namespace tavrino::media::ffmpeg {

/// Keeps a file that grows in whole units (MP4 fragments, Matroska clusters) ending with
/// a whole one: what the muxer writes is handed to the system as soon as it is written
/// and synced to the disk, the size where the file last ended whole is remembered, and a
/// file closed early is cut back to it. Shared by the ways of writing that promise a
/// killed process a movie that plays. Works on `context`'s file at `path`.
class CompleteTail {
public:
    CompleteTail(AVFormatContext& context, std::string path) : context_(context), path_(std::move(path)) {}

    /// The file has been created: from now on each whole unit is synced as it lands.
    void opened();
    /// Takes `status`, what a call into the muxer returned, once what it wrote is on the
    /// file; returns it, or the file's own error when the write failed.
    int settle(int status);
    /// What was written so far is the header: a file cut back to no more than it holds
    /// no picture, and is emptied instead.
    void markHeaderEnd() { headerSize_ = completeSize_; }
    /// Whether a write failed: nothing more is to be written through the muxer.
    bool failed() const { return writeFailed_; }
    /// Writes the trailer after `status` (what was written before it) and closes the
    /// file. After a failed write the muxer's own state is not to be trusted with a
    /// trailer: the file is closed as `close` leaves it and the error returned.
    int finish(int status);
    /// Closes the file as it stands, cut back to its last whole unit.
    void close();

private:
    void cutBack() const;

    AVFormatContext& context_;
    std::string path_;
    // The file's size when it last ended with a complete unit, and the size of the header
    // written before the first one.
    int64_t completeSize_ = 0;
    int64_t headerSize_ = 0;
    // A write that failed leaves the file's tail, and the muxer's state, unusable.
    bool writeFailed_ = false;
    std::unique_ptr<FileSyncer> syncer_;
};

}  // namespace tavrino::media::ffmpeg
