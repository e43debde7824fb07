#pragma once

// In-memory stand-ins for the writing side of the media layer: a writer with scripted
// answers, inputs that drive their readiness blocks on the queue they are given, and a
// pixel-buffer adaptor with a pool of MemoryPixelBuffers. Everything is a plain public
// member so that a test states what the "platform" does and reads back what was done.
// Members written from a feed's queue are read by the test only after the code under
// test has joined that queue (the encode command returns only after both feeds ended).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/asset_writer.h"
#include "media/geometry.h"
#include "media/media_services.h"
#include "media/serial_queue.h"
#include "media/time.h"
#include "support/fake_reading.h"

namespace tavrino::test {

class FakeWriter;

/// A writer input. `requestMediaDataWhenReady` runs the block on the given queue, and
/// keeps running it there until the input is marked finished; before each run the
/// per-callback budget is re-armed.
class FakeWriterInput final : public media::WriterInput, public std::enable_shared_from_this<FakeWriterInput> {
public:
    // Behaviour.
    /// Whether the input reports itself ready (besides the per-callback budget).
    std::atomic<bool> ready{true};
    /// Appends accepted per run of the block before the input reports not ready (0: no limit).
    size_t appendsPerCallback = 0;
    /// Zero-based index of the sample append to refuse, with `refusal` as the writer error.
    std::optional<size_t> refuseSampleAt;
    std::string refusal = "sample refused";

    // What was done to it.
    std::optional<bool> realTime;
    std::optional<media::AffineTransform> transform;
    std::string queueLabel;
    int requests = 0;
    int markedFinished = 0;
    /// Runs of the block.
    int callbacks = 0;
    /// Presentation time and duration of every appended sample.
    std::vector<std::pair<media::Time, media::Time>> samples;

    void setExpectsMediaDataInRealTime(bool value) override { realTime = value; }
    void setTransform(const media::AffineTransform& value) override { transform = value; }
    bool isReadyForMoreMediaData() const override;
    void requestMediaDataWhenReady(media::SerialQueue& queue, std::function<void()> block) override;
    bool appendSampleBuffer(media::Sample& sample) override;
    void markAsFinished() override;

    /// Counts an append against the per-callback budget.
    void countAppend() { ++appendsThisCallback_; }

    FakeWriter* writer = nullptr;

private:
    void drive(media::SerialQueue& queue);

    std::function<void()> block_;
    size_t appendsThisCallback_ = 0;
};

/// Hands out MemoryPixelBuffers of the adaptor's attributes, with optional row padding.
class FakePool final : public media::PixelBufferPool {
public:
    media::PixelBufferAttributes attributes;
    /// Bytes per row of the two planes (0: rows without padding).
    size_t lumaBytesPerRow = 0;
    size_t chromaBytesPerRow = 0;
    std::optional<size_t> missingPlane;
    /// Non-zero: `createPixelBuffer` fails with this status.
    int32_t failStatus = 0;
    /// Success without a buffer.
    bool giveNothing = false;
    /// Every buffer handed out; new buffers are filled with the padding byte, so padding
    /// that was never written still shows it.
    std::vector<std::shared_ptr<MemoryPixelBuffer>> buffers;

    int32_t createPixelBuffer(media::PixelBufferRef& buffer) override;
};

/// A pixel-buffer adaptor on a FakeWriterInput.
class FakeAdaptor final : public media::PixelBufferAdaptor {
public:
    /// Null: "no pool" (as before writing starts).
    std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
    /// Zero-based index of the frame whose append is refused, with `refusal` as the
    /// writer error (or no writer error when `refusal` is empty).
    std::optional<size_t> refuseFrameAt;
    std::string refusal = "frame refused";

    // What was appended.
    std::vector<media::Time> times;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::shared_ptr<MemoryPixelBuffer>> buffers;

    media::PixelBufferPool* pixelBufferPool() override { return pool.get(); }
    bool appendPixelBuffer(const media::PixelBufferRef& buffer, media::Time presentationTime) override;

    FakeWriterInput* input = nullptr;
    FakeWriter* writer = nullptr;
};

/// A writer with scripted answers that records what it was asked. Its video input,
/// audio input and adaptor exist from the start so that a test can script them before
/// the code under test asks for them.
class FakeWriter final : public media::AssetWriter {
public:
    FakeWriter();

    // Behaviour.
    /// Answers of successive video `canApplyOutputSettings` questions; `true` once used up.
    std::deque<bool> videoAnswers;
    bool acceptAudioSettings = true;
    bool acceptVideoInput = true;
    bool acceptAudioInput = true;
    bool startResult = true;
    /// The writer's error; set by refused appends as well.
    std::optional<std::string> errorText;
    media::WriterStatus finishStatus = media::WriterStatus::completed;

    std::shared_ptr<FakeWriterInput> videoInput = std::make_shared<FakeWriterInput>();
    std::shared_ptr<FakeWriterInput> audioInput = std::make_shared<FakeWriterInput>();
    std::shared_ptr<FakeAdaptor> adaptor = std::make_shared<FakeAdaptor>();

    // What was asked, in order.
    std::string path;
    std::optional<media::FileType> fileType;
    std::optional<bool> optimizeForNetwork;
    std::vector<media::VideoSettings> videoQuestions;
    std::vector<media::AudioSettings> audioQuestions;
    std::optional<media::VideoSettings> videoSettings;
    std::optional<media::AudioSettings> audioSettings;
    std::optional<media::PixelBufferAttributes> adaptorAttributes;
    std::optional<media::Time> sessionStart;
    std::optional<media::Time> sessionEnd;
    /// Calls by name: "makeVideoInput", "makeAudioInput", "addInput video",
    /// "addInput audio", "startWriting", "startSession", "endSession", "finishWriting".
    std::vector<std::string> calls;

    void setShouldOptimizeForNetworkUse(bool optimize) override { optimizeForNetwork = optimize; }
    bool canApplyOutputSettings(const media::VideoSettings& settings) override;
    bool canApplyOutputSettings(const media::AudioSettings& settings) override;
    std::shared_ptr<media::WriterInput> makeVideoInput(const media::VideoSettings& settings) override;
    std::shared_ptr<media::WriterInput> makeAudioInput(const media::AudioSettings& settings) override;
    std::shared_ptr<media::PixelBufferAdaptor> makePixelBufferAdaptor(
        const std::shared_ptr<media::WriterInput>& input, const media::PixelBufferAttributes& attributes) override;
    bool canAddInput(const media::WriterInput& input) override;
    void addInput(const std::shared_ptr<media::WriterInput>& input) override;
    bool startWriting() override;
    void startSession(media::Time sourceTime) override;
    void endSession(media::Time sourceTime) override;
    void finishWriting(std::function<void()> completion) override;
    media::WriterStatus status() const override;
    std::optional<std::string> error() const override;

    /// Sets the error text from a feed's queue.
    void fail(const std::string& text);

private:
    void record(const std::string& call);

    mutable std::mutex mutex_;
    media::WriterStatus status_ = media::WriterStatus::unknown;
};

/// Makes `services` hand out `writer` (through a forwarding handle, so the test keeps
/// its view after the code under test has let go) and record the path and file type.
void useWriter(FakeMediaServices& services, const std::shared_ptr<FakeWriter>& writer);

}  // namespace tavrino::test
