#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/serial_queue.h"

namespace tavrino::media::ffmpeg {

/// Decides when each input of a writer may take data, and calls the inputs' readiness
/// blocks on their queues. An input is ready while writing and not finished, unless it
/// is more than `maximumLead` seconds ahead of another unfinished input; so the input
/// that is behind is always ready, memory held for interleaving stays bounded, and an
/// input that finishes frees the others. After a failure every unfinished input is
/// ready, so that its feed calls, learns of the failure and ends.
///
/// Thread-safe. Blocks run outside the lock; a block is never queued twice at once.
class WriterPacing : public std::enable_shared_from_this<WriterPacing> {
public:
    static constexpr double maximumLead = 0.5;

    /// A new input; its progress counts from the session start until it has data.
    size_t addTrack();
    /// Writing has started: inputs may become ready.
    void start();
    /// The writer failed: every unfinished input is ready from now on.
    void fail();
    /// The writer is finishing or done: no input is ready any more.
    void stop();
    /// Where inputs without data stand: the session's start, in seconds.
    void setOrigin(double seconds);
    /// The input has taken data up to `seconds`.
    void advance(size_t track, double seconds);
    /// The input takes no more data; its block is released.
    void finish(size_t track);

    bool isFinished(size_t track) const;
    bool isReady(size_t track) const;
    /// Runs `block` on `queue` whenever the input is ready, until it is finished.
    void request(size_t track, SerialQueue& queue, std::function<void()> block);

private:
    enum class Phase { configuring, writing, failed, stopped };
    struct Track {
        std::optional<double> progress;
        bool finished = false;
        SerialQueue* queue = nullptr;
        std::shared_ptr<std::function<void()>> block;
        bool queued = false;
    };

    double progressLocked(const Track& track) const;
    bool readyLocked(size_t track) const;
    void wakeLocked();
    void afterRun(size_t track);

    mutable std::mutex mutex_;
    std::vector<Track> tracks_;
    Phase phase_ = Phase::configuring;
    std::optional<double> origin_;
};

}  // namespace tavrino::media::ffmpeg
