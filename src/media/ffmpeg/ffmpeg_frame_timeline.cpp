/*
 * Keeps presentation times in a ring whose oldest entry is at start_, and finds durations by a
 * binary search that relies on increasing times.
 */
#include "media/ffmpeg/ffmpeg_frame_timeline.h"

namespace tavrino::media::ffmpeg {

void FrameTimeline::add(int64_t pts) {
    // A full ring drops its oldest time: from start_ 0, start_ becomes 1 and the new time lands in
    // slot (1 + 1023) % 1024 = 0.
    if (count_ == capacity) {
        start_ = (start_ + 1) % capacity;
        --count_;
    }
    times_[(start_ + count_) % capacity] = pts;
    ++count_;
}

std::optional<int64_t> FrameTimeline::durationOf(int64_t pts) const {
    if (count_ == 0 || pts >= at(count_ - 1)) return std::nullopt;
    // Binary search for the first remembered time after `pts`.
    size_t low = 0;
    size_t high = count_ - 1;
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (at(middle) > pts)
            high = middle;
        else
            low = middle + 1;
    }
    // With times 0, 10, 30, both 10 and 15 end at low = 2; 10 matches at(1) and gives 20, 15 does
    // not and gives 0.
    if (low == 0 || at(low - 1) != pts) return 0;
    return at(low) - pts;
}

std::optional<int64_t> FrameTimeline::newest() const {
    if (count_ == 0) return std::nullopt;
    return at(count_ - 1);
}

int64_t FrameTimeline::lastStep() const { return count_ >= 2 ? at(count_ - 1) - at(count_ - 2) : 0; }

}  // namespace tavrino::media::ffmpeg
