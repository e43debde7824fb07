/*
 * Paces the tracks of a writer against each other, running a track's block on its queue only while
 * that track may take data. Changes to the phase, origin or progress are made under one mutex, and
 * those that can make a track ready end in wakeLocked, which queues the blocks now due. Each
 * queued run reports back through afterRun, which checks again, so a block repeats for as long as
 * its track stays ready.
 */
#include "media/ffmpeg/ffmpeg_writer_pacing.h"

#include <limits>

namespace tavrino::media::ffmpeg {

size_t WriterPacing::addTrack() {
    std::lock_guard lock(mutex_);
    tracks_.emplace_back();
    return tracks_.size() - 1;
}

void WriterPacing::start() {
    std::lock_guard lock(mutex_);
    // A failure or stop that came before the start is kept, since only the configuring phase moves
    // on.
    if (phase_ == Phase::configuring) phase_ = Phase::writing;
    wakeLocked();
}

void WriterPacing::fail() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::stopped) return;
    phase_ = Phase::failed;
    wakeLocked();
}

void WriterPacing::stop() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::stopped;
}

void WriterPacing::setOrigin(double seconds) {
    std::lock_guard lock(mutex_);
    origin_ = seconds;
    wakeLocked();
}

void WriterPacing::advance(size_t track, double seconds) {
    std::lock_guard lock(mutex_);
    tracks_.at(track).progress = seconds;
    wakeLocked();
}

void WriterPacing::finish(size_t track) {
    std::lock_guard lock(mutex_);
    Track& finished = tracks_.at(track);
    finished.finished = true;
    // The block usually holds the feed that holds the input; letting go of it here
    // breaks that cycle. A run in progress keeps its own reference.
    finished.block.reset();
    wakeLocked();
}

bool WriterPacing::isFinished(size_t track) const {
    std::lock_guard lock(mutex_);
    return tracks_.at(track).finished;
}

bool WriterPacing::isReady(size_t track) const {
    std::lock_guard lock(mutex_);
    return readyLocked(track);
}

void WriterPacing::request(size_t track, SerialQueue& queue, std::function<void()> block) {
    std::lock_guard lock(mutex_);
    Track& requesting = tracks_.at(track);
    if (requesting.finished) return;
    // Only the address is kept, so the queue must outlive the track's use of it.
    requesting.queue = &queue;
    requesting.block = std::make_shared<std::function<void()>>(std::move(block));
    wakeLocked();
}

double WriterPacing::progressLocked(const Track& track) const {
    if (track.progress) return *track.progress;
    // Before the origin is set, a track without data stands at minus infinity: it is ready itself
    // while writing, but holds back a track that has progress.
    return origin_.value_or(-std::numeric_limits<double>::infinity());
}

bool WriterPacing::readyLocked(size_t index) const {
    const Track& track = tracks_.at(index);
    if (track.finished) return false;
    if (phase_ == Phase::failed) return true;
    if (phase_ != Phase::writing) return false;
    const double mine = progressLocked(track);
    for (size_t other = 0; other < tracks_.size(); ++other) {
        if (other == index || tracks_[other].finished) continue;
        // With a lead of 0.5, a track at 2.0 waits while another is at 1.4, and is ready once that
        // one reaches 1.5.
        if (mine > progressLocked(tracks_[other]) + maximumLead) return false;
    }
    return true;
}

void WriterPacing::wakeLocked() {
    for (size_t index = 0; index < tracks_.size(); ++index) {
        Track& track = tracks_[index];
        if (track.queued || !track.block || !readyLocked(index)) continue;
        track.queued = true;
        // The job shares the block, so finish can drop the track's reference during a run, but
        // holds the pacing weakly so that a waiting job doesn't keep it alive.
        track.queue->async([weak = weak_from_this(), index, block = track.block] {
            (*block)();
            if (const auto self = weak.lock()) self->afterRun(index);
        });
    }
}

void WriterPacing::afterRun(size_t track) {
    std::lock_guard lock(mutex_);
    // Still ready (or ready again while the block ran): run it once more.
    tracks_.at(track).queued = false;
    wakeLocked();
}

}  // namespace tavrino::media::ffmpeg
