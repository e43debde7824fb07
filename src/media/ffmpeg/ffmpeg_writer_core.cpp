/*
 * Guards the writer's status, error, session times and muxer with one mutex, and tells the pacing
 * about changes. A successful open() sets the status to writing, finish() to completed and fail()
 * to failed. Muxer calls run under the lock, so packets from several inputs are written one at a
 * time. The pacing is called after the lock is released, so nothing it runs has to wait for a lock
 * held here.
 */
#include "media/ffmpeg/ffmpeg_writer_core.h"

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_log.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {

WriterCore::WriterCore(const std::string& path, FileType type)
    : muxer_(path, type), pacing_(std::make_shared<WriterPacing>()) {}

WriterStatus WriterCore::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<std::string> WriterCore::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Returns false in every case, so callers can write `return fail(...)`.
bool WriterCore::fail(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        // The first failure keeps its reason, and a completed movie cannot turn into a failed one.
        if (status_ == WriterStatus::failed || status_ == WriterStatus::completed) return false;
        status_ = WriterStatus::failed;
        error_ = reason;
    }
    pacing_->fail();
    return false;
}

void WriterCore::setIndexFirst(bool indexFirst) {
    std::lock_guard lock(mutex_);
    muxer_.setIndexFirst(indexFirst);
}

bool WriterCore::open() {
    // Kept outside the block because fail() takes the same mutex and must run after the lock is
    // gone.
    int status = 0;
    {
        std::lock_guard lock(mutex_);
        clearLoggedError();
        status = muxer_.open();
        if (status >= 0) status_ = WriterStatus::writing;
    }
    // The system's own words: "No such file or directory", "Permission denied".
    if (status < 0) return fail(errorText(status));
    pacing_->start();
    return true;
}

std::optional<Time> WriterCore::sessionStart() const {
    std::lock_guard lock(mutex_);
    return sessionStart_;
}

std::optional<Time> WriterCore::sessionEnd() const {
    std::lock_guard lock(mutex_);
    return sessionEnd_;
}

void WriterCore::setSessionStart(Time start) {
    {
        std::lock_guard lock(mutex_);
        sessionStart_ = start;
    }
    pacing_->setOrigin(start.seconds());
}

void WriterCore::setSessionEnd(Time end) {
    std::lock_guard lock(mutex_);
    sessionEnd_ = end;
}

// A muxer error is thrown and leaves status_ as it was, unlike in write(); recording the failure
// is up to the caller. writeHeader() works the same way.
int WriterCore::addStream(const AVCodecContext& encoder, const AffineTransform& transform) {
    std::lock_guard lock(mutex_);
    const int stream = muxer_.addStream(encoder, transform);
    if (stream < 0) raise("cannot add a track", stream);
    return stream;
}

void WriterCore::writeHeader() {
    std::lock_guard lock(mutex_);
    clearLoggedError();
    if (const int status = muxer_.writeHeader(); status < 0) raise("cannot write the movie header", status);
}

bool WriterCore::write(AVPacket& packet, AVRational timeBase, int stream) {
    int status = 0;
    {
        std::lock_guard lock(mutex_);
        // Once the writer has failed or completed, packets are refused without a new reason.
        if (status_ != WriterStatus::writing) return false;
        // Drops older messages so that errorText() below does not quote one from an earlier call.
        // The text is kept per thread, so reading it after unlocking is fine.
        clearLoggedError();
        status = muxer_.write(packet, timeBase, stream);
        if (status >= 0) return true;
    }
    return fail("cannot write to the movie: " + errorText(status));
}

void WriterCore::finish() {
    int status = 0;
    {
        std::lock_guard lock(mutex_);
        clearLoggedError();
        // A writer that failed, was not opened or has already completed only closes its muxer; its
        // status and error stay as they are.
        if (status_ != WriterStatus::writing) {
            muxer_.close();
            return;
        }
        status = muxer_.finish();
        // Set only on success: fail() below ignores a completed writer, so marking it earlier
        // would lose the error.
        if (status >= 0) status_ = WriterStatus::completed;
    }
    pacing_->stop();
    if (status < 0) fail("cannot finish the movie: " + errorText(status));
}

}  // namespace tavrino::media::ffmpeg
