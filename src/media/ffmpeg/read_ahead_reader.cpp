/*
 * Decouples decoding from delivery with a bounded queue: `produce` fills it on the worker,
 * `copyNextSampleBuffer` drains it, and both wait on one condition variable under one mutex.
 * Outputs and the time range can only be set before `startReading`. While `worker_` is joinable
 * the inner reader belongs to it, so the thread is joined before the end is reported or a cancel
 * is passed on.
 */
#include "media/ffmpeg/read_ahead_reader.h"

#include "base/interruption.h"

namespace tavrino::media::ffmpeg {
namespace {

// The memory a sample's data takes: its picture's two planes, or its PCM.
size_t heldBytes(Sample& sample) {
    PixelBuffer* picture = sample.imageBuffer();
    if (picture == nullptr) return sample.bytes().size();
    const auto rows = size_t(picture->height());
    // The second plane has half the rows, rounded up: 5 rows in the first give 3 in the second.
    return picture->bytesPerRowOfPlane(0) * rows + picture->bytesPerRowOfPlane(1) * ((rows + 1) / 2);
}

}  // namespace

// A depth of 0 would leave `produce` waiting for room forever, so it becomes 1.
ReadAheadReader::ReadAheadReader(std::unique_ptr<AssetReader> inner, size_t depth, size_t byteBudget)
    : inner_(std::move(inner)), depth_(depth == 0 ? 1 : depth), byteBudget_(byteBudget) {}

ReadAheadReader::~ReadAheadReader() { stopWorker(); }

bool ReadAheadReader::addVideoOutput(const Track& track, const VideoOutputSettings& settings) {
    return !started_ && inner_->addVideoOutput(track, settings);
}

bool ReadAheadReader::addAudioOutput(const Track& track, const PcmOutputSettings& settings) {
    return !started_ && inner_->addAudioOutput(track, settings);
}

bool ReadAheadReader::setStartTime(Time start) { return !started_ && inner_->setStartTime(start); }

bool ReadAheadReader::setEndTime(Time end) { return !started_ && inner_->setEndTime(end); }

bool ReadAheadReader::startReading() {
    if (started_ || cancelled_) return false;
    started_ = true;
    if (!inner_->startReading()) return false;
    const SignalsKeptFromNewThreads signals;
    worker_ = std::thread([this] { produce(); });
    return true;
}

void ReadAheadReader::produce() {
    for (;;) {
        // Wait for room before decoding, not after: a decoded picture waiting for a place
        // in the queue would be one more picture held.
        {
            std::unique_lock lock(mutex_);
            // The budget is checked before the next sample's size is known, so one sample may
            // overshoot it: with 10 MB allowed and 6 MB pictures, decoding goes on at 0 and 6 and
            // waits at 12.
            changed_.wait(lock, [this] { return stopping_ || (ready_.size() < depth_ && readyBytes_ < byteBudget_); });
            if (stopping_) return;
        }
        SampleRef sample;
        std::exception_ptr thrown;
        try {
            sample = inner_->copyNextSampleBuffer();
        } catch (...) {
            thrown = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        // A failure also leaves the sample null; its exception is kept to be rethrown on the
        // caller's thread.
        if (!sample) {
            innerEnded_ = true;
            thrown_ = thrown;
            changed_.notify_all();
            return;
        }
        readyBytes_ += heldBytes(*sample);
        ready_.push_back(std::move(sample));
        changed_.notify_all();
    }
}

SampleRef ReadAheadReader::copyNextSampleBuffer() {
    if (!worker_.joinable() || handedEnd_ || cancelled_) return nullptr;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || innerEnded_; });
    // Samples queued before the end or a failure are handed out first.
    if (!ready_.empty()) {
        SampleRef sample = std::move(ready_.front());
        ready_.pop_front();
        readyBytes_ = ready_.empty() ? 0 : readyBytes_ - heldBytes(*sample);
        changed_.notify_all();
        return sample;
    }
    const std::exception_ptr thrown = thrown_;
    lock.unlock();
    worker_.join();
    handedEnd_ = true;
    if (thrown) std::rethrow_exception(thrown);
    return nullptr;
}

void ReadAheadReader::cancelReading() {
    if (cancelled_) return;
    stopWorker();
    cancelled_ = true;
    // Whatever was decoded ahead is dropped with the reader's own state.
    ready_.clear();
    readyBytes_ = 0;
    inner_->cancelReading();
}

void ReadAheadReader::stopWorker() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The worker may be inside the inner reader, where it does not check `stopping_`, so this call
    // comes before the join.
    inner_->abandon();
    worker_.join();
}

ReaderStatus ReadAheadReader::status() const {
    if (worker_.joinable() && !cancelled_) return ReaderStatus::reading;
    return inner_->status();
}

std::optional<std::string> ReadAheadReader::error() const {
    if (worker_.joinable() && !cancelled_) return std::nullopt;
    return inner_->error();
}

}  // namespace tavrino::media::ffmpeg
