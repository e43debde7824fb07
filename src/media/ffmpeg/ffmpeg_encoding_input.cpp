/*
 * Checks an input's state before appends and passes pacing, packets and failures on to the shared
 * writer core. Pacing calls need the track given by attach() and do nothing without one. Packets
 * go to the stream given by setStream(), so that must be set before the encoder delivers any.
 */
#include "media/ffmpeg/ffmpeg_encoding_input.h"

#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {

bool EncodingInput::isReadyForMoreMediaData() const { return track_ && core_->pacing().isReady(*track_); }

void EncodingInput::requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) {
    // An input the writer never added can never become ready.
    if (track_) core_->pacing().request(*track_, queue, std::move(block));
}

bool EncodingInput::appendSampleBuffer(Sample&) {
    return core_->fail("a video input takes pixel buffers through its adaptor, not samples");
}

void EncodingInput::markAsFinished() {
    // The exchange lets one caller through even when two threads finish at once. Setting the flag
    // before draining means later appends are already refused.
    if (finished_.exchange(true)) return;
    // Without a started session there is no encoder to drain.
    if (core_->isWriting() && core_->sessionStart()) {
        try {
            drainEncoder();
        } catch (const PlatformError& error) {
            core_->fail(error.description());
        }
    }
    // Reached after a failed drain too, so the pacing still learns that this track has ended.
    if (track_) core_->pacing().finish(*track_);
}

bool EncodingInput::isFinished() const { return finished_.load(); }

bool EncodingInput::checkAppendable(bool encoderOpen) {
    if (isFinished()) return core_->fail("cannot append to an input marked as finished");
    if (!core_->isWriting()) {
        // An earlier failure keeps its own reason.
        if (core_->status() == WriterStatus::failed) return false;
        return core_->fail("cannot append: the writer is not writing");
    }
    if (!encoderOpen) return core_->fail("cannot append before the writing session has started");
    return true;
}

bool EncodingInput::write(AVPacket& packet) { return core_->write(packet, encoder().time_base, stream_); }

void EncodingInput::advance(double seconds) {
    if (track_) core_->pacing().advance(*track_, seconds);
}

}  // namespace tavrino::media::ffmpeg
