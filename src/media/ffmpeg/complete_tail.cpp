#include "media/ffmpeg/complete_tail.h"

#include <unistd.h>

#include <cerrno>

namespace tavrino::media::ffmpeg {

void CompleteTail::opened() { syncer_ = std::make_unique<FileSyncer>(path_); }

// The muxer hands a unit to the file in one go once it is complete; pushed on to the
// system at once, the file ends with a whole unit whenever no write is under way.
int CompleteTail::settle(int status) {
    if (!context_.pb) return status;
    if (!writeFailed_) avio_flush(context_.pb);
    if (context_.pb->error < 0) {
        writeFailed_ = true;
        return status < 0 ? status : context_.pb->error;
    }
    if (status >= 0) {
        const int64_t size = avio_tell(context_.pb);
        // A power cut then costs no more than a kill would.
        if (size > completeSize_ && syncer_) syncer_->request();
        completeSize_ = size;
    }
    return status;
}

int CompleteTail::finish(int status) {
    int written = status;
    if (written >= 0) written = writeFailed_ ? context_.pb->error : settle(av_write_trailer(&context_));
    if (written < 0 || writeFailed_) {
        close();
        return written < 0 ? written : AVERROR(EIO);
    }
    const int closed = avio_closep(&context_.pb);
    if (closed < 0) cutBack();
    return closed;
}

void CompleteTail::close() {
    avio_closep(&context_.pb);
    // A header that failed half-way is no movie either: nothing whole is kept.
    cutBack();
}

// A unit cut off by a failed write (a full disk) would make readers stumble at the end;
// without it, the file plays up to the unit before. A header without a unit holds no
// picture, and is cut away too: the file is left empty rather than a movie without
// frames.
void CompleteTail::cutBack() const {
    const int64_t size = completeSize_ > headerSize_ ? completeSize_ : 0;
    static_cast<void>(::truncate(path_.c_str(), static_cast<off_t>(size)));
}

}  // namespace tavrino::media::ffmpeg
