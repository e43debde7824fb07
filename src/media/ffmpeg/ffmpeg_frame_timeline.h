#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavrino::media::ffmpeg {

/// The presentation times of the most recent frames given to a video encoder, so that
/// each packet coming out (in decode order, possibly long after its frame went in) gets
/// its frame's duration: the distance to the next frame's time. Fixed memory; remembers
/// more frames than any encoder holds back.
class FrameTimeline {
public:
    static constexpr size_t capacity = 1024;

    /// Records a frame; times must increase, each by a step that fits in 64 bits.
    void add(int64_t pts);
    /// The duration of the frame at `pts`: nothing while it is the newest frame (its
    /// successor is not known yet), 0 for a time no longer remembered.
    std::optional<int64_t> durationOf(int64_t pts) const;
    /// The newest frame's time, if any.
    std::optional<int64_t> newest() const;
    /// The distance between the two newest frames, or 0.
    int64_t lastStep() const;

private:
    int64_t at(size_t index) const { return times_[(start_ + index) % capacity]; }

    std::array<int64_t, capacity> times_{};
    size_t start_ = 0;
    size_t count_ = 0;
};

}  // namespace tavrino::media::ffmpeg
