#include "media/ffmpeg/read_ahead_reader.h"

namespace tavrino::media::ffmpeg {

ReadAheadReader::ReadAheadReader(std::unique_ptr<AssetReader> inner, size_t depth)
    : inner_(std::move(inner)), depth_(depth == 0 ? 1 : depth) {}

ReadAheadReader::~ReadAheadReader() { stopWorker(); }

bool ReadAheadReader::addVideoOutput(const Track& track, const VideoOutputSettings& settings) {
    return !started_ && inner_->addVideoOutput(track, settings);
}

bool ReadAheadReader::addAudioOutput(const Track& track, const PcmOutputSettings& settings) {
    return !started_ && inner_->addAudioOutput(track, settings);
}

bool ReadAheadReader::setStartTime(Time start) { return !started_ && inner_->setStartTime(start); }

bool ReadAheadReader::startReading() {
    if (started_ || cancelled_) return false;
    started_ = true;
    if (!inner_->startReading()) return false;
    worker_ = std::thread([this] { produce(); });
    return true;
}

void ReadAheadReader::produce() {
    for (;;) {
        SampleRef sample;
        std::exception_ptr thrown;
        try {
            sample = inner_->copyNextSampleBuffer();
        } catch (...) {
            thrown = std::current_exception();
        }
        std::unique_lock lock(mutex_);
        if (!sample) {
            innerEnded_ = true;
            thrown_ = thrown;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [this] { return stopping_ || ready_.size() < depth_; });
        if (stopping_) return;
        ready_.push_back(std::move(sample));
        changed_.notify_all();
    }
}

SampleRef ReadAheadReader::copyNextSampleBuffer() {
    if (!worker_.joinable() || handedEnd_ || cancelled_) return nullptr;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || innerEnded_; });
    if (!ready_.empty()) {
        SampleRef sample = std::move(ready_.front());
        ready_.pop_front();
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
    inner_->cancelReading();
}

void ReadAheadReader::stopWorker() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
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
