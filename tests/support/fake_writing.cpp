#include "support/fake_writing.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

namespace tavrino::test {

bool FakeWriterInput::isReadyForMoreMediaData() const {
    return ready && (appendsPerCallback == 0 || appendsThisCallback_ < appendsPerCallback);
}

void FakeWriterInput::requestMediaDataWhenReady(media::SerialQueue& queue, std::function<void()> block) {
    ++requests;
    queueLabel = queue.label();
    block_ = std::move(block);
    queue.async([self = shared_from_this(), &queue] { self->drive(queue); });
}

void FakeWriterInput::drive(media::SerialQueue& queue) {
    if (markedFinished > 0) return;
    appendsThisCallback_ = 0;
    ++callbacks;
    // A copy: the block marks the input finished, which lets go of `block_`.
    const std::function<void()> block = block_;
    if (block) block();
    if (markedFinished > 0) return;
    queue.async([self = shared_from_this(), &queue] { self->drive(queue); });
}

bool FakeWriterInput::appendSampleBuffer(media::Sample& sample) {
    if (refuseSampleAt == samples.size()) {
        if (writer != nullptr) writer->fail(refusal);
        return false;
    }
    samples.emplace_back(sample.presentationTime(), sample.duration());
    countAppend();
    return true;
}

void FakeWriterInput::markAsFinished() {
    ++markedFinished;
    // The real input lets go of the block once finished.
    block_ = nullptr;
}

int32_t FakePool::createPixelBuffer(media::PixelBufferRef& buffer) {
    if (failStatus != 0) return failStatus;
    if (giveNothing) return 0;
    auto made = std::make_shared<MemoryPixelBuffer>(attributes.pixelFormat, attributes.width, attributes.height,
                                                    lumaBytesPerRow, chromaBytesPerRow);
    for (auto& plane : made->planes) std::fill(plane.begin(), plane.end(), MemoryPixelBuffer::paddingByte);
    made->missingPlane = missingPlane;
    buffers.push_back(made);
    buffer = made;
    return 0;
}

bool FakeAdaptor::appendPixelBuffer(const media::PixelBufferRef& buffer, media::Time presentationTime) {
    if (refuseFrameAt == times.size()) {
        if (writer != nullptr && !refusal.empty()) writer->fail(refusal);
        return false;
    }
    times.push_back(presentationTime);
    auto memory = std::dynamic_pointer_cast<MemoryPixelBuffer>(buffer);
    payloads.push_back(memory ? memory->packedPlanes() : std::vector<uint8_t>{});
    buffers.push_back(memory);
    if (input != nullptr) input->countAppend();
    return true;
}

FakeWriter::FakeWriter() {
    videoInput->writer = this;
    audioInput->writer = this;
    adaptor->writer = this;
    adaptor->input = videoInput.get();
}

bool FakeWriter::canApplyOutputSettings(const media::VideoSettings& settings) {
    std::lock_guard lock(mutex_);
    videoQuestions.push_back(settings);
    if (videoAnswers.empty()) return true;
    const bool answer = videoAnswers.front();
    videoAnswers.pop_front();
    return answer;
}

bool FakeWriter::canApplyOutputSettings(const media::AudioSettings& settings) {
    std::lock_guard lock(mutex_);
    audioQuestions.push_back(settings);
    return acceptAudioSettings;
}

std::shared_ptr<media::WriterInput> FakeWriter::makeVideoInput(const media::VideoSettings& settings) {
    record("makeVideoInput");
    videoSettings = settings;
    return videoInput;
}

std::shared_ptr<media::WriterInput> FakeWriter::makeAudioInput(const media::AudioSettings& settings) {
    record("makeAudioInput");
    audioSettings = settings;
    return audioInput;
}

std::shared_ptr<media::PixelBufferAdaptor> FakeWriter::makePixelBufferAdaptor(
    const std::shared_ptr<media::WriterInput>&, const media::PixelBufferAttributes& attributes) {
    record("makePixelBufferAdaptor");
    adaptorAttributes = attributes;
    if (adaptor->pool) adaptor->pool->attributes = attributes;
    return adaptor;
}

bool FakeWriter::canAddInput(const media::WriterInput& input) {
    return &input == videoInput.get() ? acceptVideoInput : acceptAudioInput;
}

void FakeWriter::addInput(const std::shared_ptr<media::WriterInput>& input) {
    record(input == videoInput ? "addInput video" : "addInput audio");
}

bool FakeWriter::startWriting() {
    record("startWriting");
    std::lock_guard lock(mutex_);
    status_ = startResult ? media::WriterStatus::writing : media::WriterStatus::failed;
    return startResult;
}

void FakeWriter::startSession(media::Time sourceTime) {
    record("startSession");
    sessionStart = sourceTime;
}

void FakeWriter::endSession(media::Time sourceTime) {
    record("endSession");
    sessionEnd = sourceTime;
}

void FakeWriter::finishWriting(std::function<void()> completion) {
    record("finishWriting");
    {
        std::lock_guard lock(mutex_);
        status_ = finishStatus;
    }
    // Completion from another thread, as the real writer may call it.
    std::thread(std::move(completion)).detach();
}

media::WriterStatus FakeWriter::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<std::string> FakeWriter::error() const {
    std::lock_guard lock(mutex_);
    return errorText;
}

void FakeWriter::fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    errorText = text;
}

void FakeWriter::record(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls.push_back(call);
}

namespace {

// The code under test owns its writer; this handle lets it do so while the test keeps
// the FakeWriter itself.
class WriterHandle final : public media::AssetWriter {
public:
    explicit WriterHandle(std::shared_ptr<FakeWriter> writer) : writer_(std::move(writer)) {}

    void setShouldOptimizeForNetworkUse(bool optimize) override { writer_->setShouldOptimizeForNetworkUse(optimize); }
    bool canApplyOutputSettings(const media::VideoSettings& settings) override {
        return writer_->canApplyOutputSettings(settings);
    }
    bool canApplyOutputSettings(const media::AudioSettings& settings) override {
        return writer_->canApplyOutputSettings(settings);
    }
    std::shared_ptr<media::WriterInput> makeVideoInput(const media::VideoSettings& settings) override {
        return writer_->makeVideoInput(settings);
    }
    std::shared_ptr<media::WriterInput> makeAudioInput(const media::AudioSettings& settings) override {
        return writer_->makeAudioInput(settings);
    }
    std::shared_ptr<media::PixelBufferAdaptor> makePixelBufferAdaptor(
        const std::shared_ptr<media::WriterInput>& input,
        const media::PixelBufferAttributes& attributes) override {
        return writer_->makePixelBufferAdaptor(input, attributes);
    }
    bool canAddInput(const media::WriterInput& input) override { return writer_->canAddInput(input); }
    void addInput(const std::shared_ptr<media::WriterInput>& input) override { writer_->addInput(input); }
    bool startWriting() override { return writer_->startWriting(); }
    void startSession(media::Time sourceTime) override { writer_->startSession(sourceTime); }
    void endSession(media::Time sourceTime) override { writer_->endSession(sourceTime); }
    void finishWriting(std::function<void()> completion) override { writer_->finishWriting(std::move(completion)); }
    media::WriterStatus status() const override { return writer_->status(); }
    std::optional<std::string> error() const override { return writer_->error(); }

private:
    std::shared_ptr<FakeWriter> writer_;
};

}  // namespace

void useWriter(FakeMediaServices& services, const std::shared_ptr<FakeWriter>& writer) {
    services.writerFactory = [writer](const std::string& path, media::FileType type) {
        writer->path = path;
        writer->fileType = type;
        writer->calls.push_back(std::filesystem::exists(path) ? "makeWriter (old output present)" : "makeWriter");
        return std::make_unique<WriterHandle>(writer);
    };
}

}  // namespace tavrino::test
