/*
 * Drives a movie from configuration to its finished file by passing each stage on to a shared core
 * and to the inputs that were added. The core holds the status, the error and the session times;
 * the inputs hold the encoders and are handed the same core, as is the pixel buffer adaptor. Each
 * stage checks the core's status first, and failures are recorded there, so a caller learns the
 * outcome from status() and error().
 */
#include "media/ffmpeg/ffmpeg_asset_writer.h"

#include <algorithm>
#include <vector>

#include "media/ffmpeg/ffmpeg_audio_input.h"
#include "media/ffmpeg/ffmpeg_log.h"
#include "media/ffmpeg/ffmpeg_pixel_buffer_adaptor.h"
#include "media/ffmpeg/ffmpeg_video_input.h"
#include "media/ffmpeg/ffmpeg_writer_core.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

/// A movie writer on libavformat. Stages: configure (inputs, settings) → startWriting
/// creates the file → startSession opens the video encoder (it needs the session's
/// timescale) and writes the header → inputs feed from their queues → endSession →
/// finishWriting drains the encoders and writes the trailer, on the calling thread.
class FfmpegAssetWriter final : public AssetWriter {
public:
    FfmpegAssetWriter(const std::string& path, FileType type) : core_(std::make_shared<WriterCore>(path, type)) {}

    void setShouldOptimizeForNetworkUse(bool optimize) override { core_->setIndexFirst(optimize); }
    bool canApplyOutputSettings(const VideoSettings& settings) override { return VideoEncoder::supports(settings); }
    bool canApplyOutputSettings(const AudioSettings& settings) override { return AudioEncoder::supports(settings); }

    std::shared_ptr<WriterInput> makeVideoInput(const VideoSettings& settings) override {
        return std::make_shared<VideoInput>(core_, settings);
    }
    std::shared_ptr<WriterInput> makeAudioInput(const AudioSettings& settings) override {
        return std::make_shared<AudioInput>(core_, settings);
    }

    std::shared_ptr<PixelBufferAdaptor> makePixelBufferAdaptor(const std::shared_ptr<WriterInput>& input,
                                                               const PixelBufferAttributes& attributes) override {
        // An input of another kind or of another writer does not stop the call: the adaptor is
        // still made, but with a null input.
        auto video = std::dynamic_pointer_cast<VideoInput>(input);
        if (video && video->belongsTo(*core_))
            video->setSourceAttributes(attributes);
        else
            video.reset();
        return std::make_shared<FramePixelBufferAdaptor>(std::move(video), core_);
    }

    bool canAddInput(const WriterInput& input) override {
        const auto* candidate = dynamic_cast<const EncodingInput*>(&input);
        // Inputs can be added only before startWriting, while the status is still unknown, and
        // only to the writer that made them.
        if (!candidate || !candidate->belongsTo(*core_) || core_->status() != WriterStatus::unknown) return false;
        // One track of each kind.
        return std::none_of(inputs_.begin(), inputs_.end(), [&](const auto& added) {
            return added.get() == candidate || added->isVideo() == candidate->isVideo();
        });
    }

    void addInput(const std::shared_ptr<WriterInput>& input) override {
        if (!input || !canAddInput(*input)) return;
        // canAddInput has already established the type, so this cast cannot give null.
        auto encoding = std::dynamic_pointer_cast<EncodingInput>(input);
        encoding->attach(core_->pacing().addTrack());
        inputs_.push_back(std::move(encoding));
    }

    bool startWriting() override {
        if (core_->status() != WriterStatus::unknown) return false;
        // All settings are checked before the core opens, so an unsupported input is reported
        // before any output is begun.
        for (const auto& input : inputs_)
            if (!input->accepts())
                return core_->fail(std::string("the ") + (input->isVideo() ? "video" : "audio") +
                                   " settings cannot be encoded");
        if (!core_->open()) return false;
        try {
            // Only PlatformError becomes a recorded failure; other exceptions pass on to the
            // caller.
            for (const auto& input : inputs_) input->startWriting();
        } catch (const PlatformError& error) {
            return core_->fail(error.description());
        }
        return true;
    }

    void startSession(Time sourceTime) override {
        // A call before startWriting, after a failure or for a second session is ignored.
        if (!core_->isWriting() || core_->sessionStart()) return;
        try {
            // The order matters: every input begins its session before its encoder is used to add
            // a stream, and libavformat needs all streams in place before the header is written.
            for (const auto& input : inputs_) input->beginSession(sourceTime);
            for (const auto& input : inputs_) input->setStream(core_->addStream(input->encoder(), input->transform()));
            core_->writeHeader();
        } catch (const PlatformError& error) {
            core_->fail(error.description());
            return;
        }
        // Set only once the header has been written, so a failed start never counts as a started
        // session.
        core_->setSessionStart(sourceTime);
    }

    void endSession(Time sourceTime) override { core_->setSessionEnd(sourceTime); }

    void finishWriting(std::function<void()> completion) override {
        // Finishing too early is recorded as a failure instead of being ignored, with a message
        // that tells a missing session from writing that never began.
        if (core_->isWriting() && !core_->sessionStart()) core_->fail("the writing session was never started");
        if (core_->status() == WriterStatus::unknown) core_->fail("writing was never started");
        // Every input is marked, even after a failure, and all of them before the first is
        // completed; completing them is left out unless the core is still writing.
        for (const auto& input : inputs_) input->markAsFinished();
        if (core_->isWriting())
            for (const auto& input : inputs_) input->complete();
        core_->finish();
        // Called before finishWriting returns, after success and failure alike, so the callback
        // has to look at status(). An empty function is allowed.
        if (completion) completion();
    }

    WriterStatus status() const override { return core_->status(); }
    std::optional<std::string> error() const override { return core_->error(); }

private:
    std::shared_ptr<WriterCore> core_;
    std::vector<std::shared_ptr<EncodingInput>> inputs_;
};

}  // namespace

std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type) {
    // Comes before the writer is built so that its FFmpeg calls already log quietly; repeating it
    // for each writer has no further effect.
    installQuietLogging();
    return std::make_unique<FfmpegAssetWriter>(path, type);
}

}  // namespace tavrino::media::ffmpeg
