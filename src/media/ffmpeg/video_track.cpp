/*
 * Checks frame times, feeds the frames to the encoder and gives each encoded packet a duration,
 * which is the distance to the next frame's time and so is unknown until that frame comes. A
 * session must begin before frames are appended. Each accepted time enters the timeline, then the
 * encoder's packets look theirs up there and go on to the sink or wait in a queue in decode order.
 * At the end, draining brings out what the encoder still holds, and completing then sends the rest
 * of the queue, with the last frame timed from the session's end.
 */
#include "media/ffmpeg/video_track.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/ffmpeg/encoder_formats.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/track_timescale.h"
#include "media/pixel_formats.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// QuickTime's customary timescale, for a session whose start time has none.
constexpr int32_t fallbackTimescale = 600;

std::string describe(Time time) {
    return std::to_string(time.value) + "/" + std::to_string(time.timescale) + " (" + std::to_string(time.seconds()) +
           " s)";
}

std::string sizeText(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

// Times must come in ascending order, which durationOf's binary search relies on; append refuses a
// frame that would break it. When the ring is full the oldest time is forgotten, and its frame's
// duration can no longer be found.
void FrameTimeline::add(int64_t pts) {
    if (count_ == capacity) {
        start_ = (start_ + 1) % capacity;
        --count_;
    }
    times_[(start_ + count_) % capacity] = pts;
    ++count_;
}

// No value means that no later frame is known yet, so the caller should wait; 0 means that the
// time is not remembered, so waiting would not help. With 0, 20 and 40 remembered, 20 gives 20, 40
// gives no value and 30 gives 0.
std::optional<int64_t> FrameTimeline::durationOf(int64_t pts) const {
    if (count_ == 0 || pts >= at(count_ - 1)) return std::nullopt;
    // Binary search for the first remembered time after `pts`.
    size_t low = 0;
    // The newest time is later than `pts` after the check above, so the search always has an
    // answer and `high` can start on it.
    size_t high = count_ - 1;
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (at(middle) > pts)
            high = middle;
        else
            low = middle + 1;
    }
    if (low == 0 || at(low - 1) != pts) return 0;
    return at(low) - pts;
}

std::optional<int64_t> FrameTimeline::newest() const {
    if (count_ == 0) return std::nullopt;
    return at(count_ - 1);
}

int64_t FrameTimeline::lastStep() const { return count_ >= 2 ? at(count_ - 1) - at(count_ - 2) : 0; }

bool VideoTrack::accepts() const {
    return VideoEncoder::supports(settings_) && bufferFormat(source_.pixelFormat).has_value();
}

void VideoTrack::startWriting() {
    const auto format = bufferFormat(source_.pixelFormat);
    if (!format) return;
    pool_ = std::make_unique<FramePool>(source_.pixelFormat, format->pixelFormat, static_cast<int>(source_.width),
                                        static_cast<int>(source_.height));
}

// The start time's own timescale becomes the tick of the encoder and the timeline, and its value
// the origin that later times are measured from.
void VideoTrack::beginSession(Time start, PacketSink sink) {
    timescale_ = start.isNumeric() ? start.timescale : fallbackTimescale;
    originTicks_ = start.isNumeric() ? start.value : 0;
    encoder_.emplace(settings_, source_.pixelFormat, timescale_);
    sink_ = std::move(sink);
}

void VideoTrack::append(PixelBuffer& buffer, Time time) {
    if (!time.isNumeric()) throw PlatformError("the frame time is not a number");
    if (previous_.isNumeric() && compare(time, previous_) <= 0)
        throw PlatformError("frame time " + describe(time) + " is not later than the previous frame time " +
                            describe(previous_));
    // Two times that differ can still meet on one tick after this: at timescale 30, 10/1000 and
    // 12/1000 are 0.3 and 0.36 ticks. Hence the second comparison below, made in ticks.
    const Time converted = time.convertScale(timescale_);
    if (!converted.isNumeric()) throw PlatformError("frame time " + describe(time) + " is out of range");
    // Times are kept relative to the session's start, and every frame's duration is the
    // distance to the next one: both differences must fit, or the frame cannot be timed.
    int64_t pts = 0;
    if (__builtin_sub_overflow(converted.value, originTicks_, &pts))
        throw PlatformError("frame time " + describe(time) + " is out of range");
    if (const auto newest = timeline_.newest(); newest) {
        if (pts <= *newest)
            throw PlatformError("frame time " + describe(time) + " falls on the previous frame's tick at timescale " +
                                std::to_string(timescale_));
        int64_t step = 0;
        if (__builtin_sub_overflow(pts, *newest, &step))
            throw PlatformError("frame time " + describe(time) + " is too far from the previous frame time " +
                                describe(previous_));
        // The first step sets the file's timescale; a later frame that the file cannot
        // place exactly after its predecessor is refused here, while it can still be
        // left out, rather than when the movie is finished.
        if (!trackTimescale_) trackTimescale_ = movieTrackTimescale(timescale_, step);
        // The difference of two rounded positions, not the rounded step, because positions are
        // what must stay apart. From timescale 1000 to 30, ticks 20 and 40 both round to 1, a step
        // of 0, though 20 ticks alone would round to 1.
        const int64_t fileStep = av_rescale(pts, *trackTimescale_, timescale_) -
                                 av_rescale(*newest, *trackTimescale_, timescale_);
        if (fileStep > largestTrackStep)
            throw PlatformError("frame time " + describe(time) + " is too far from the previous frame time " +
                                describe(previous_) + " for the movie's timescale of " +
                                std::to_string(*trackTimescale_));
        if (fileStep <= 0)
            throw PlatformError("frame time " + describe(time) + " falls on the previous frame's tick at timescale " +
                                std::to_string(*trackTimescale_));
        // The container rounds every time to its own tick, as the muxer will.
        if (containerTicks_ > 0 && av_rescale(pts, containerTicks_, timescale_) <=
                                       av_rescale(*newest, containerTicks_, timescale_))
            throw PlatformError("frame time " + describe(time) + " falls on the previous frame's tick at timescale " +
                                std::to_string(containerTicks_));
    }
    if (buffer.width() != settings_.width || buffer.height() != settings_.height)
        throw PlatformError("the pixel buffer is " + sizeText(buffer.width(), buffer.height()) + ", the track " +
                            sizeText(settings_.width, settings_.height));

    // Fetched before the time is recorded, so a buffer that cannot be read throws without leaving
    // a time in the timeline that has no picture.
    AVFrame& frame = frameOf(buffer);
    // The new time has to be in the timeline before waiting packets are released, since it is what
    // ends the previous frame.
    timeline_.add(pts);
    // The frame before this one now knows its duration.
    releaseWaiting();
    encoder_->encode(frame, pts, [this](AVPacket& packet) { takePacket(packet); });
    previous_ = time;
}

// A pooled buffer lends its own frame without a copy. Any other buffer is copied into one frame
// that is reused, so the reference holds that picture only until the next such call.
AVFrame& VideoTrack::frameOf(PixelBuffer& buffer) {
    if (auto* pooled = dynamic_cast<FramePixelBuffer*>(&buffer)) return *pooled->frame();
    const auto format = bufferFormat(buffer.pixelFormat());
    if (!format) throw PlatformError("the pixel buffer's format cannot be encoded");
    if (!foreign_ || foreign_->format != format->pixelFormat) {
        foreign_ = allocateFrame();
        if (!foreign_) throw PlatformError("cannot allocate a frame");
        foreign_->format = format->pixelFormat;
        foreign_->width = static_cast<int>(settings_.width);
        foreign_->height = static_cast<int>(settings_.height);
        if (const int status = av_frame_get_buffer(foreign_.get(), 0); status < 0)
            raise("cannot allocate a frame", status);
    }
    // The encoder may still hold a reference to the previous picture in this frame; writing over
    // shared data would change a picture not yet encoded. This gives the frame new data when it is
    // shared.
    if (const int status = av_frame_make_writable(foreign_.get()); status < 0) raise("cannot allocate a frame", status);
    const auto width = static_cast<int>(settings_.width);
    const auto height = static_cast<int>(settings_.height);
    std::array<ptrdiff_t, 4> rowBytes{};
    for (int plane = 0; plane < 4; ++plane) {
        const int bytes = av_image_get_linesize(format->pixelFormat, width, plane);
        rowBytes[static_cast<size_t>(plane)] = bytes > 0 ? bytes : 0;
    }
    // With the rows packed, a plane's size is its row count times its row bytes.
    std::array<size_t, 4> planeBytes{};
    if (av_image_fill_plane_sizes(planeBytes.data(), format->pixelFormat, height, rowBytes.data()) < 0)
        throw PlatformError("the pixel buffer's format cannot be encoded");
    buffer.lockBaseAddress(lockReadOnly);
    for (size_t plane = 0; plane < 4 && rowBytes[plane] > 0; ++plane) {
        const auto bytes = static_cast<size_t>(rowBytes[plane]);
        const uint8_t* source = buffer.baseAddressOfPlane(plane);
        const size_t stride = buffer.bytesPerRowOfPlane(plane);
        if (!source || stride < bytes) {
            buffer.unlockBaseAddress(lockReadOnly);
            throw PlatformError("the pixel buffer lacks plane " + std::to_string(plane));
        }
        // For 1920x1080 NV12 the packed planes take 2073600 and 1036800 bytes at 1920 bytes a row,
        // giving 1080 and 540 rows.
        const size_t rows = planeBytes[plane] / bytes;
        // Copied row by row because the two sides may pad their rows differently.
        for (size_t row = 0; row < rows; ++row)
            std::memcpy(foreign_->data[plane] + row * static_cast<size_t>(foreign_->linesize[plane]),
                        source + row * stride, bytes);
    }
    buffer.unlockBaseAddress(lockReadOnly);
    return *foreign_;
}

// With frames at 0, 20, 40 and 60 and packets arriving in the order 0, 60, 20, 40, the packet for
// 60 has no duration yet, so 20 and 40 queue behind it although theirs are known.
void VideoTrack::takePacket(AVPacket& packet) {
    const auto duration = timeline_.durationOf(packet.pts);
    if (waiting_.empty() && duration) {
        packet.duration = *duration;
        send(packet);
        return;
    }
    // Keep decode order: everything behind a waiting packet waits too.
    Packet shell;
    if (spare_.empty()) {
        shell = allocatePacket();
        if (!shell) throw PlatformError("cannot allocate a packet");
    } else {
        shell = std::move(spare_.back());
        spare_.pop_back();
    }
    // Moves the payload into the shell without copying and leaves the caller's packet blank, ready
    // for reuse.
    av_packet_move_ref(shell.get(), &packet);
    waiting_.push_back(std::move(shell));
}

// Stops at the first packet whose duration is still unknown, which keeps decode order. Emptied
// shells go to the spare list for takePacket to use again.
void VideoTrack::releaseWaiting() {
    while (!waiting_.empty()) {
        AVPacket& packet = *waiting_.front();
        const auto duration = timeline_.durationOf(packet.pts);
        if (!duration) return;
        packet.duration = *duration;
        send(packet);
        av_packet_unref(&packet);
        spare_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
}

// With timescale 600, an origin of 600 and a last frame at 580, an end at 2 s is 1200 ticks, 600
// after the origin, leaving 20. An end at or before the frame's own time is not usable. The result
// is 0 when no fallback applies.
int64_t VideoTrack::closingDuration(int64_t pts, Time sessionEnd) const {
    // The last frame lasts until the session's end; without a usable end, as long as
    // the frame before it, or one frame at the expected rate.
    if (sessionEnd.isNumeric()) {
        const Time converted = sessionEnd.convertScale(timescale_);
        int64_t endTicks = 0;
        int64_t remaining = 0;
        if (converted.isNumeric() && !__builtin_sub_overflow(converted.value, originTicks_, &endTicks) &&
            !__builtin_sub_overflow(endTicks, pts, &remaining) && remaining > 0)
            return remaining;
    }
    if (const int64_t step = timeline_.lastStep(); step > 0) return step;
    const auto& rate = settings_.compression.expectedSourceFrameRate;
    if (rate && std::isfinite(*rate) && *rate > 0) return std::llround(timescale_ / *rate);
    return 0;
}

void VideoTrack::send(AVPacket& packet) {
    // Still unset only if a single frame was accepted, since append sets it from the second; that
    // frame's duration then serves as the step.
    if (!trackTimescale_) trackTimescale_ = movieTrackTimescale(timescale_, packet.duration);
    // Only the last frame's duration can be too long here (the steps were checked as the
    // frames came): it is cut to what the file holds rather than failing the finish.
    const int64_t limit = av_rescale_rnd(largestTrackStep, timescale_, *trackTimescale_, AV_ROUND_DOWN);
    if (packet.duration > limit) packet.duration = limit;
    sink_(packet);
}

void VideoTrack::drain() {
    if (encoder_) encoder_->flush([this](AVPacket& packet) { takePacket(packet); });
}

// Call after drain, or packets still inside the encoder are left out. Packets queued behind the
// last frame's usually have known durations; the closing duration is for the one that has no
// successor.
void VideoTrack::complete(Time sessionEnd) {
    while (!waiting_.empty()) {
        AVPacket& packet = *waiting_.front();
        packet.duration = timeline_.durationOf(packet.pts).value_or(closingDuration(packet.pts, sessionEnd));
        send(packet);
        av_packet_unref(&packet);
        waiting_.pop_front();
    }
}

}  // namespace tavrino::media::ffmpeg
