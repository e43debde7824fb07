#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "media/asset.h"

namespace tavrino::media::ffmpeg {

/// Runs another reader on a thread of its own, keeping up to `depth` samples decoded
/// ahead of the caller. While the caller is busy with a sample (writing it into a pipe
/// that its reader drains slowly, say) the next ones are already being demuxed, decoded
/// and converted; the samples, their order and the final status are the other reader's.
///
/// The other reader is only touched by that thread between `startReading` and the end
/// of the track (or `cancelReading`); its status and error are reported once the caller
/// has been handed the end.
class ReadAheadReader final : public AssetReader {
public:
    /// Decodes a sample only while fewer than `depth` are waiting and they hold fewer
    /// than `byteBudget` bytes, so that large pictures are not held by the handful.
    ReadAheadReader(std::unique_ptr<AssetReader> inner, size_t depth, size_t byteBudget = SIZE_MAX);
    ~ReadAheadReader() override;
    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;

    bool addVideoOutput(const Track& track, const VideoOutputSettings& settings) override;
    bool addAudioOutput(const Track& track, const PcmOutputSettings& settings) override;
    bool setStartTime(Time start) override;
    bool setEndTime(Time end) override;
    bool startReading() override;
    SampleRef copyNextSampleBuffer() override;
    void cancelReading() override;
    ReaderStatus status() const override;
    std::optional<std::string> error() const override;

private:
    void produce();
    void stopWorker();

    std::unique_ptr<AssetReader> inner_;
    const size_t depth_;
    const size_t byteBudget_;
    size_t readyBytes_ = 0;  // what the samples in `ready_` hold
    bool started_ = false;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SampleRef> ready_;
    bool innerEnded_ = false;  // the worker has seen the end (or failure) of the track
    bool stopping_ = false;
    std::exception_ptr thrown_;
    bool handedEnd_ = false;   // the caller has been given the end; the status is settled
    bool cancelled_ = false;
};

}  // namespace tavrino::media::ffmpeg
